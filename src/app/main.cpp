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

namespace {

constexpr const char* kUsage =
    "usage: yunxia [--help] [--version]\n"
    "The 云匣 desktop wizard: backs up the QQ data files user.db and msg.db into your own mailbox\n"
    "and restores them. It needs a graphical session (X11 or Wayland); from a terminal or a timer\n"
    "use yunxia-cli (see yunxia-cli --help). Settings come from YUNXIA_* environment variables.\n";

// Shared by the early environment check and by the handler for Qt's fatal message.
constexpr const char* kNeedsDisplay = "yunxia：云匣是图形界面程序，需要图形会话（X11 或 Wayland）；在终端中请用 yunxia-cli。\n";

// A variable set to an empty string counts as missing.
bool HasEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt ends the process when no window system answers; say what is missing instead of aborting.
void StartUpMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::fputs(kNeedsDisplay, stderr);
    // Returning would let Qt abort the process. _Exit also skips static destructors and exit
    // handlers, which should not run while the QApplication is half constructed.
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        // The first recognised option decides; other arguments are left for QApplication.
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("yunxia %s\n", YUNXIA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // QT_QPA_PLATFORM counts as well, since it can select a Qt platform that needs no display,
    // such as "offscreen".
    if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY") && !HasEnv("QT_QPA_PLATFORM")) {
        std::fputs(kNeedsDisplay, stderr);
        return 1;
    }
    // In force only while QApplication is constructed, when a fatal message usually means no
    // usable display; afterwards the previous handler is back, so later fatal errors are not
    // blamed on the session.
    QtMessageHandler previous = qInstallMessageHandler(StartUpMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    QApplication::setApplicationName(QStringLiteral("yunxia"));
    QApplication::setApplicationVersion(QStringLiteral(YUNXIA_VERSION));
    QApplication::setWindowIcon(yunxia::ui::AppIcon());
    yunxia::ui::InstallChineseTranslations(app);
    yunxia::ui::CQtPrompter prompter;
    // Comes after the prompter because a malformed setting is reported to the user on the way out.
    if (!yunxia::app::TakeStartupSettings([](const char* name) { return std::getenv(name); }))
        return 1;
    // Declared after app, so its widgets are destroyed before the QApplication they depend on.
    yunxia::app::CMainDlg mainDlg;
    // The wizard's result is not used: Finish and Cancel both exit with 0.
    mainDlg.Run();
    return 0;
}
