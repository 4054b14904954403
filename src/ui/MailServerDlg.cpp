/*
 * Lets the user edit copies of the profile's two mail servers and writes them back only after OK
 * has validated both. The address of the free-mail page is also built here and shared with the
 * new-mailbox dialog.
 */
#include "ui/MailServerDlg.h"

#include "ui/DialogTemplates.h"

#include "net/MailServer.h"
#include "ops/SessionProfile.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"

#include <QLineEdit>
#include <QPushButton>

namespace yunxia::ui {

std::string FreeMailPage() { return settings::WebPage(g_settings, "/cn/tarn/freemail.asp"); }

CMailServerDlg::CMailServerDlg(QWidget* parent)
    : CTemplateDialog(kMailServerTemplate, parent)
{
    connect(Control<QPushButton>(3), &QPushButton::clicked, this, [] { ShellOpen(FreeMailPage()); });
}

void CMailServerDlg::DoDataExchange(CDataExchange& exchange)
{
    exchange.Text(1025, m_strPOP3Server);
    exchange.Text(1014, m_strSMTPServer);
}

void CMailServerDlg::OnOK()
{
    // The order matters: the fields must be filled from the edits before they are checked, and the
    // first failure stops the chain, so one bad server gives one message.
    if (UpdateData(EExchange::FromControls) && CheckServer(1025, m_strPOP3Server, false) &&
        CheckServer(1014, m_strSMTPServer, true))
        done(kIdOk);
}

bool CMailServerDlg::CheckServer(int id, const std::string& field, bool smtp)
{
    if (field.empty())
        return true;
    const auto protocol = smtp ? net::EMailProtocol::Smtp : net::EMailProtocol::Pop3;
    // The parsed result is discarded; only success counts, and the text is stored as typed.
    net::SMailServer server;
    std::string error;
    if (net::ParseMailServer(field, protocol, net::MailServerFieldName(protocol), server, error))
        return true;
    Tell(error, PromptIcon::Warning);
    if (auto* edit = Control<QLineEdit>(id)) {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    }
    return false;
}

void EditMailServers(QWidget* parent)
{
    CMailServerDlg dialog(parent);
    dialog.m_strPOP3Server = g_strPOP3Server;
    dialog.m_strSMTPServer = g_strSMTPServer;
    // Any other ending leaves the profile untouched, as the dialog worked on copies.
    if (dialog.exec() != kIdOk)
        return;
    g_strPOP3Server = dialog.m_strPOP3Server;
    g_strSMTPServer = dialog.m_strSMTPServer;
}

} // namespace yunxia::ui
