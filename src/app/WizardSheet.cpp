/*
 * Assembles the three pages into one fixed-size wizard with Chinese button texts. Page changes
 * drive the rest: each one updates the title from the page's caption and lays out the buttons
 * again. The Help button and F1 both lead to the same web page.
 */
#include "app/WizardSheet.h"

#include "ui/Artwork.h"
#include "ui/DialogTemplate.h"
#include "ui/WizardPage1.h"
#include "ui/WizardPage2.h"
#include "ui/WizardPage3.h"

#include "ops/SessionProfile.h"
#include "platform/Settings.h"
#include "platform/ShellOpen.h"

#include <QShortcut>

namespace yunxia::app {

// Page 3 takes the runner owned by page 2's side, so m_page2 must stay declared before m_page3:
// members are initialised in declaration order, whatever this list says.
CWizardSheet::CWizardSheet(QWidget* parent)
    : QWizard(parent)
    , m_page1(new ui::CWizardPage1)
    , m_page2(new ui::CWizardPage2)
    , m_page3(new ui::CWizardPage3(m_page2->Runner()))
{
    setObjectName(QStringLiteral("CWizardSheet"));
    setWindowTitle(QStringLiteral("Wizard"));
    setWindowIcon(ui::AppIcon());
    setFont(ui::DialogFont());
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::HaveHelpButton);
    setButtonText(QWizard::BackButton, QStringLiteral("< 上一步"));
    setButtonText(QWizard::NextButton, QStringLiteral("下一步 >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("完成"));
    setButtonText(QWizard::CancelButton, QStringLiteral("取消"));
    setButtonText(QWizard::HelpButton, QStringLiteral("帮助"));
    m_page1->setObjectName(QStringLiteral("CWizardPage1"));
    m_page2->setObjectName(QStringLiteral("CWizardPage2"));
    m_page3->setObjectName(QStringLiteral("CWizardPage3"));
    // setPage makes the wizard the parent of the page, which is why the raw pointers are not
    // deleted here.
    setPage(kLoginPage, m_page1);
    setPage(kSettingsPage, m_page2);
    setPage(kCompletionPage, m_page3);
    setStartId(kLoginPage);

    // Connected before the wizard is shown, so the first page also gets its caption and buttons.
    connect(this, &QWizard::currentIdChanged, this, [this](int id) { OnPageChanged(id); });
    connect(this, &QWizard::helpRequested, this, &CWizardSheet::OpenHelp);
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &CWizardSheet::OpenHelp);
}

void CWizardSheet::showEvent(QShowEvent* event)
{
    // Measured at show time, when all pages and button texts are in place.
    setFixedSize(sizeHint());
    QWizard::showEvent(event);
}

void CWizardSheet::OpenHelp() { ShellOpen(settings::WebPage(g_settings, "/cn/tarn")); }

void CWizardSheet::OnPageChanged(int id)
{
    // The cast gives null for an id without a page, such as the -1 of a reset wizard, and the
    // title then stays.
    if (auto* current = qobject_cast<ui::CTemplatePage*>(page(id)))
        setWindowTitle(current->Caption());
    // Page 3 offers Finish alone: there is no way back to the operation just run.
    if (id == kCompletionPage)
        setButtonLayout({ QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton, QWizard::HelpButton });
    else
        setButtonLayout({ QWizard::Stretch, QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton,
            QWizard::CancelButton, QWizard::HelpButton });
}

} // namespace yunxia::app
