#pragma once
// Wizard page 3: the operation succeeded; follow-up actions; Finish ("启动QQ") starts QQ.
#include "ui/TemplatePage.h"

namespace yunxia {
class COperationRunner;
}

namespace yunxia::ui {

class CWizardPage3 final : public CTemplatePage {
    Q_OBJECT
public:
    // runner: whose last run the record viewer shows; it outlives the page.
    explicit CWizardPage3(const COperationRunner& runner, QWidget* parent = nullptr);

    // Finish: starts the QQ client (unchecked); always lets the wizard end.
    bool validatePage() override;

private:
    void ShowRecord();

    const COperationRunner& m_runner;
};

} // namespace yunxia::ui
