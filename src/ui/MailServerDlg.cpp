#include "ui/MailServerDlg.h"

#include "ui/DialogTemplates.h"

#include "ops/SessionProfile.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"

#include <QPushButton>

namespace yunxia::ui {

std::string FreeMailPage() { return settings::WebPage("/cn/tarn/freemail.asp"); }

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

void EditMailServers(QWidget* parent)
{
    CMailServerDlg dialog(parent);
    dialog.m_strPOP3Server = g_strPOP3Server;
    dialog.m_strSMTPServer = g_strSMTPServer;
    if (dialog.exec() != kIdOk)
        return;
    g_strPOP3Server = dialog.m_strPOP3Server;
    g_strSMTPServer = dialog.m_strSMTPServer;
}

} // namespace yunxia::ui
