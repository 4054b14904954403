// yunxia: the desktop wizard.
#include "app/MainDlg.h"
#include "app/StartupSettings.h"
#include "ui/Artwork.h"
#include "ui/ChineseTranslations.h"
#include "ui/QtPrompter.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("yunxia %s\n", YUNXIA_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("yunxia"));
    QApplication::setApplicationVersion(QStringLiteral(YUNXIA_VERSION));
    QApplication::setWindowIcon(yunxia::ui::AppIcon());
    yunxia::ui::InstallChineseTranslations(app);
    yunxia::ui::CQtPrompter prompter;
    if (!yunxia::app::TakeStartupSettings([](const char* name) { return std::getenv(name); }))
        return 1;
    yunxia::app::CMainDlg mainDlg;
    mainDlg.Run();
    return 0;
}
