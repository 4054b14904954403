#pragma once
// Wizard page 3: the operation succeeded; follow-up actions; Finish ("启动QQ") starts QQ.
#include "ui/TemplatePage.h"

namespace yunxia::ui {

class CWizardPage3 final : public CTemplatePage {
    Q_OBJECT
public:
    explicit CWizardPage3(QWidget* parent = nullptr);

    // Finish: starts the QQ client (unchecked); always lets the wizard end.
    bool validatePage() override;

private:
    void ShowRecord();
};

} // namespace yunxia::ui
