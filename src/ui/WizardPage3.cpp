/*
 * Ends the wizard: shows the web address, opens links and gives access to the log of the last run.
 * The label is filled once in the constructor, while the link buttons read g_settings at each
 * click. Finish goes through validatePage, which starts QQ.
 */
#include "ui/WizardPage3.h"

#include "ui/DialogTemplates.h"
#include "ui/RecordViewDlg.h"

#include "ops/OperationRunner.h"
#include "ops/QQTools.h"
#include "ops/SessionProfile.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"

#include <QLabel>
#include <QPushButton>

namespace yunxia::ui {

CWizardPage3::CWizardPage3(const COperationRunner& runner, QWidget* parent)
    : CTemplatePage(kCompletionPageTemplate, parent)
    , m_runner(runner)
{
    // Set on the page, the text replaces the Finish caption only while this page is current.
    setButtonText(QWizard::FinishButton, QStringLiteral("启动QQ"));
    // A host under the reserved .example domain is the placeholder of an installation that
    // set none: no address is better than one that leads nowhere.
    const std::string& host = g_settings.m_strWebHost;
    const bool placeholder = host == "example" || host.ends_with(".example");
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->text() != QString::fromUtf8(kWebAddressLabel))
            continue;
        label->setText(QString::fromUtf8(kWebAddressLabel) + QStringLiteral("http://") + QString::fromStdString(host));
        label->setVisible(!placeholder);
    }
    connect(Control<QPushButton>(1040), &QPushButton::clicked, this, [] { ShellOpen(settings::WebPage(g_settings, "/cn")); });
    connect(Control<QPushButton>(1041), &QPushButton::clicked, this,
        [] { ShellOpen("mailto:" + g_settings.m_strSupportMail); });
    connect(Control<QPushButton>(1043), &QPushButton::clicked, this, [this] { ShowRecord(); });
    connect(Control<QPushButton>(1044), &QPushButton::clicked, this,
        [] { ShellOpen("http://" + g_settings.m_strDownloadHost); });
    connect(Control<QPushButton>(1045), &QPushButton::clicked, this, [] { ClearQQRecords(); });
}

bool CWizardPage3::validatePage()
{
    // The outcome of StartQQ is not looked at; returning true lets the wizard finish either way.
    StartQQ();
    return true;
}

void CWizardPage3::ShowRecord()
{
    CRecordViewDlg dialog(this);
    // The text is taken once, before exec() fills the field; the open dialog does not follow the
    // log.
    dialog.m_strRecord = m_runner.Report().CopyLog();
    dialog.exec();
}

} // namespace yunxia::ui
