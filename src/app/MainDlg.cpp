/*
 * Hosts the wizard for the whole run of the program and closes itself when the wizard ends.
 */
#include "app/MainDlg.h"

#include "app/WizardSheet.h"
#include "ui/Artwork.h"
#include "ui/DialogTemplates.h"

#include "ops/SessionProfile.h"

#include <QGuiApplication>
#include <QScreen>

namespace yunxia::app {

CMainDlg::CMainDlg()
    : CTemplateDialog(ui::kMainDlgTemplate, nullptr)
{
    setObjectName(QStringLiteral("CMainDlg"));
    setWindowIcon(ui::AppIcon());
}

int CMainDlg::Run()
{
    show();
    // Done after show() because the frame's size includes the window decorations only once the
    // window is on screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Precedes the sheet's construction, so the pages are built after the folder is read.
    ReadQQPathFromRegistry();
    CWizardSheet sheet(this);
    const int result = sheet.exec();
    done(ui::kIdOk);
    return result;
}

} // namespace yunxia::app
