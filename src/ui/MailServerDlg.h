#pragma once
// Edits the POP3 and SMTP servers of the backup mailbox.
#include "ui/TemplateDialog.h"

#include <string>

namespace yunxia::ui {

class CMailServerDlg final : public CTemplateDialog {
    Q_OBJECT
public:
    explicit CMailServerDlg(QWidget* parent);

    std::string m_strPOP3Server;
    std::string m_strSMTPServer;

protected:
    void DoDataExchange(CDataExchange& exchange) override;
    // A server the sessions would refuse is named at once (the focus goes to its field) and the
    // dialog stays; an empty field passes (saving the account puts the fallback server there).
    void OnOK() override;

private:
    bool CheckServer(int id, const std::string& field, bool smtp);
};

// Runs the dialog on the profile's servers; on OK both are stored in the profile at once.
void EditMailServers(QWidget* parent);

// The maker's page of recommended free mailboxes.
std::string FreeMailPage();

} // namespace yunxia::ui
