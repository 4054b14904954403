#pragma once
// Explains why the backup needs an empty mailbox and offers the recommended free ones.
#include "ui/TemplateDialog.h"

namespace yunxia::ui {

class CNewMailboxDlg final : public CTemplateDialog {
    Q_OBJECT
public:
    explicit CNewMailboxDlg(QWidget* parent);

protected:
    // "查看推荐邮箱": opens the free-mail page, then closes.
    void OnOK() override;
};

// Runs the dialog; its result is of no interest.
void ShowNewMailboxDlg(QWidget* parent);

} // namespace yunxia::ui
