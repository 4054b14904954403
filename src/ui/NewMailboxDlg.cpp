/*
 * Shows advice on choosing a backup mailbox; confirming opens the free-mail page and closes the
 * dialog, and no setting is changed.
 */
#include "ui/NewMailboxDlg.h"

#include "ui/DialogTemplates.h"
#include "ui/MailServerDlg.h"

#include "platform/ShellOpen.h"

namespace yunxia::ui {

CNewMailboxDlg::CNewMailboxDlg(QWidget* parent)
    : CTemplateDialog(kNewMailboxTemplate, parent)
{
}

void CNewMailboxDlg::OnOK()
{
    ShellOpen(FreeMailPage());
    done(kIdOk);
}

void ShowNewMailboxDlg(QWidget* parent)
{
    CNewMailboxDlg dialog(parent);
    dialog.exec();
}

} // namespace yunxia::ui
