/*
 * Asks for the backup passphrase twice and hands it to the session only when both entries match
 * and the dialog ends with OK.
 */
#include "ui/PassphraseDlg.h"

#include "ui/DialogTemplates.h"

#include "ops/SessionProfile.h"
#include "platform/Prompter.h"

namespace yunxia::ui {

CPassphraseDlg::CPassphraseDlg(QWidget* parent)
    : CTemplateDialog(kPassphraseTemplate, parent)
{
}

void CPassphraseDlg::DoDataExchange(CDataExchange& exchange)
{
    exchange.Text(1060, m_strPassphrase);
    exchange.Text(1061, m_strConfirm);
}

void CPassphraseDlg::OnOK()
{
    UpdateData(EExchange::FromControls);
    if (m_strPassphrase != m_strConfirm) {
        Tell(kPassphraseMismatch, PromptIcon::Warning);
        // The dialog stays open with both entries in place.
        return;
    }
    done(kIdOk);
}

bool EditBackupPassphrase(QWidget* parent)
{
    CPassphraseDlg dialog(parent);
    // Both edits start with the current passphrase, so OK without typing keeps it.
    dialog.m_strPassphrase = g_strBackupPassphrase;
    dialog.m_strConfirm = g_strBackupPassphrase;
    const bool ok = dialog.exec() == kIdOk;
    if (ok)
        g_strBackupPassphrase = dialog.m_strPassphrase;
    return ok;
}

} // namespace yunxia::ui
