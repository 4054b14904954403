/*
 * Takes a number and a password and lets the wizard go on only when the login succeeds. The number
 * goes into g_uUserQQ when its field loses focus and again in validatePage, while the page hands
 * over the password in validatePage alone. Sign-up runs in a dialog of its own, which writes to
 * the same globals.
 */
#include "ui/WizardPage1.h"

#include "ui/BusyRequest.h"
#include "ui/DialogTemplates.h"
#include "ui/FocusLoss.h"
#include "ui/UserInfoDlg.h"

#include "account/AccountClient.h"
#include "ops/SessionProfile.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace yunxia::ui {

CWizardPage1::CWizardPage1(QWidget* parent)
    : CTemplatePage(kLoginPageTemplate, parent)
{
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(kPublicAccountLabel))
            label->setText(QString::fromUtf8(kPublicAccountLabel) + QString::fromStdString(g_settings.m_strPublicPassword));
    }
    connect(Control<QPushButton>(1038), &QPushButton::clicked, this, [this] { OnSignUp(); });
    connect(Control<QPushButton>(1040), &QPushButton::clicked, this,
        [] { ShellOpen(settings::WebPage(g_settings, "/cn/tarn")); });
    OnFocusLost(*Control<QLineEdit>(1016), *this, [this](EFocusTarget target) {
        // A bad number brings a complaint here only if the focus stays on this page; otherwise
        // this read is quiet, and validatePage reads again with the default, Show.
        UpdateData(EExchange::FromControls, target == EFocusTarget::SamePage ? EComplaint::Show : EComplaint::Quiet);
        g_uUserQQ = m_uUserQQ;
    });
}

void CWizardPage1::DoDataExchange(CDataExchange& exchange)
{
    exchange.Text(1017, m_strUserPwd);
    exchange.Number(1016, m_uUserQQ);
}

void CWizardPage1::initializePage() { UpdateData(EExchange::ToControls); }

bool CWizardPage1::validatePage()
{
    // The password is read first, so it is taken even when the number is not readable;
    // but no login is sent for a number the user did not type.
    const bool read = UpdateData(EExchange::FromControls);
    g_strUserPwd = m_strUserPwd;
    if (!read)
        return false;
    g_uUserQQ = m_uUserQQ;
    // The request uses these copies by reference, so they must live until RunBusy returns.
    const std::string qqText = SignedQQText(g_uUserQQ);
    const std::string password = g_strUserPwd;
    return RunBusy(*this, [&] { return CAccountClient().Login(qqText, password); });
}

void CWizardPage1::OnSignUp()
{
    CUserInfoDlg dialog(this);
    // Needed before exec(), since the first show chooses the button by the mode.
    dialog.m_strMode = kModeNewUser;
    dialog.exec();
}

} // namespace yunxia::ui
