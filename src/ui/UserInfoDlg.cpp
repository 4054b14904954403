/*
 * Collects account entries and, once they pass the checks, sends them in one of two modes.
 * m_strMode must be set before exec(), because OnInitDialog picks the reachable button by it. Both
 * commands take the same path: ValidateInput reads and checks the fields, StoreIntoProfile copies
 * them into the globals, and the account call runs through RunBusy. That call gets no arguments,
 * so storing must come first.
 */
#include "ui/UserInfoDlg.h"

#include "ui/BusyRequest.h"
#include "ui/DialogTemplates.h"
#include "ui/MailServerDlg.h"
#include "ui/NewMailboxDlg.h"

#include "account/AccountClient.h"
#include "account/AccountTransport.h"
#include "account/SignUpRules.h"
#include "ops/SessionProfile.h"
#include "platform/Prompter.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace yunxia::ui {
namespace {

// "本机上" for the embedded service; the hosted one's scheme and host otherwise.
QString AccountStorePlace()
{
    const std::string url = AccountBaseUrl();
    const std::size_t host = url.find("://");
    if (host == std::string::npos)
        return QStringLiteral("本机上");
    return QStringLiteral("帐号服务 ") + QString::fromStdString(url.substr(0, url.find('/', host + 3))) + QStringLiteral(" 上");
}

} // namespace

CUserInfoDlg::CUserInfoDlg(QWidget* parent)
    : CTemplateDialog(kUserInfoTemplate, parent)
{
    // The base constructor has built the labels by now, so the one with the template's text can be
    // found and extended.
    for (QLabel* label : findChildren<QLabel*>())
        if (label->text() == QString::fromUtf8(kAccountStoreLabel))
            label->setText(label->text() + AccountStorePlace());
    connect(Control<QPushButton>(3), &QPushButton::clicked, this, [this] { OnSignUp(); });
    connect(Control<QPushButton>(1028), &QPushButton::clicked, this, [this] { EditMailServers(this); });
    connect(Control<QPushButton>(1035), &QPushButton::clicked, this, [this] { ShowNewMailboxDlg(this); });
}

void CUserInfoDlg::DoDataExchange(CDataExchange& exchange)
{
    exchange.Check(1029, m_bSelectInfo);
    exchange.Check(1030, m_bSelectMsg);
    exchange.Text(1026, m_strBackMailName);
    exchange.Text(1027, m_strBackMailPwd);
    exchange.Text(1009, m_strUserMail);
    exchange.Text(1008, m_strUserPwd);
    exchange.Number(1007, m_uUserQQ);
    exchange.Text(1010, m_strPwdConfirm);
    exchange.Number(1011, m_uIntroUser);
}

void CUserInfoDlg::OnInitDialog()
{
    CTemplateDialog::OnInitDialog();
    auto* signUp = Control<QPushButton>(3);
    auto* save = Control<QPushButton>(kIdOk);
    // Only the command of the mode can be reached, by click, key or default button.
    QPushButton* active = m_strMode == kModeNewUser ? signUp : save;
    QPushButton* inactive = m_strMode == kModeNewUser ? save : signUp;
    inactive->setDefault(false);
    inactive->hide();
    inactive->setEnabled(false);
    active->show();
    active->setEnabled(true);
    active->setDefault(true);
    if (m_strMode == kModeNewUser) {
        setWindowTitle(QStringLiteral("新用户申请"));
        Control<QLineEdit>(1007)->setEnabled(true);
        Control<QLineEdit>(1011)->setEnabled(true);
    }
}

bool CUserInfoDlg::ValidateInput()
{
    // An unreadable number has had its complaint; going on would check a number the user
    // never typed.
    if (!UpdateData(EExchange::FromControls))
        return false;
    const std::string message =
        SignUpProblem({ m_uUserQQ, m_strUserPwd, m_strPwdConfirm, m_strUserMail, m_strBackMailName });
    if (message.empty())
        return true;
    Tell(message, PromptIcon::Warning);
    return false;
}

std::uint32_t CUserInfoDlg::DataSelection() const
{
    // Both boxes ticked give kSelectUserDb | kSelectMsgDb, neither gives 0.
    return (m_bSelectInfo ? kSelectUserDb : 0u) | (m_bSelectMsg ? kSelectMsgDb : 0u);
}

void CUserInfoDlg::StoreIntoProfile()
{
    // The result can be ignored: both callers have just read the same fields in ValidateInput.
    // m_uIntroUser is left to OnSignUp, which alone stores it.
    UpdateData(EExchange::FromControls);
    g_uUserQQ = m_uUserQQ;
    g_strUserPwd = m_strUserPwd;
    g_strUserMail = m_strUserMail;
    g_strBackMailName = m_strBackMailName;
    g_strBackMailPwd = m_strBackMailPwd;
    g_dwDataSelect = DataSelection();
}

void CUserInfoDlg::OnSignUp()
{
    if (m_strMode != kModeNewUser || !ValidateInput())
        return;
    StoreIntoProfile();
    g_uIntroUser = m_uIntroUser;
    // Whatever the answer, the dialog stays for another try or "退出".
    RunBusy(*this, [] { return CAccountClient().AddUser(); });
}

void CUserInfoDlg::OnOK()
{
    // accept() also leads here, even while the save button is hidden, so the mode is checked
    // again.
    if (m_strMode != kModeOldUser || !ValidateInput())
        return;
    StoreIntoProfile();
    // The base OnOK is not called, since it would close after the read alone, before the request.
    if (RunBusy(*this, [] { return CAccountClient().UpdateUser(); }))
        done(kIdOk);
}

} // namespace yunxia::ui
