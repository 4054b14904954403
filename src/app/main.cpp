// yunxia: the desktop wizard.
#include "app/MainDlg.h"
#include "ui/Artwork.h"
#include "ui/ChineseTranslations.h"
#include "ui/QtPrompter.h"

#include "ops/SessionProfile.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"

#include <QApplication>

#include <cstdio>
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
    std::string error;
    const auto settings = yunxia::settings::ReadFromEnvironment(yunxia::settings::kClient, error);
    if (!settings) {
        yunxia::Tell("设置有误，程序无法启动：\n" + error, yunxia::PromptIcon::Error);
        return 1;
    }
    yunxia::StartSessionProfile(*settings);
    yunxia::app::CMainDlg mainDlg;
    mainDlg.Run();
    return 0;
}
