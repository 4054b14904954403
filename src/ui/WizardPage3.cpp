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
    setButtonText(QWizard::FinishButton, QStringLiteral("启动QQ"));
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(kWebAddressLabel))
            label->setText(QString::fromUtf8(kWebAddressLabel) + QStringLiteral("http://") +
                           QString::fromStdString(g_settings.m_strWebHost));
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
    StartQQ();
    return true;
}

void CWizardPage3::ShowRecord()
{
    CRecordViewDlg dialog(this);
    dialog.m_strRecord = m_runner.Report().CopyLog();
    dialog.exec();
}

} // namespace yunxia::ui
