// yunxia: the desktop wizard.
#include "app/MainDlg.h"
#include "ui/Artwork.h"
#include "ui/QtPrompter.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("yunxia"));
    QApplication::setWindowIcon(yunxia::ui::AppIcon());
    yunxia::ui::CQtPrompter prompter;
    yunxia::app::CMainDlg mainDlg;
    mainDlg.Run();
    return 0;
}
