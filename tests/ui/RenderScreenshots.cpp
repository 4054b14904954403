// Renders every page and dialog of the wizard, filled with sample values, into PNG files
// (docs/screenshots). Run under QT_QPA_PLATFORM=offscreen by scripts/screenshots.
#include "app/WizardSheet.h"
#include "ui/ChineseTranslations.h"
#include "ui/MailServerDlg.h"
#include "ui/NewMailboxDlg.h"
#include "ui/OperationDlg.h"
#include "ui/PassphraseDlg.h"
#include "ui/RecordViewDlg.h"
#include "ui/UserInfoDlg.h"
#include "ui/WizardPage1.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/OperationRunner.h"
#include "ops/ProgressText.h"
#include "ops/SessionProfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextEdit>

#include <cstdio>

namespace {

// Target folder, set once in main from the first argument, or the current folder when there is
// none.
QString g_folder;
// Turns false at the first picture that cannot be written. The remaining pictures are still
// rendered, and main reports the failure in its exit code.
bool g_ok = true;

// Shows the widget and runs the pending events first, so that layout and show handlers are done
// before the picture is taken. With the folder "out", the name "page1-login" becomes
// "out/page1-login.png". The widget is hidden afterwards but stays owned by the caller.
void Save(QWidget& widget, const char* name)
{
    widget.show();
    QApplication::processEvents();
    const QString path = g_folder + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "yunxia-screenshots: cannot write %s\n", qPrintable(path));
        g_ok = false;
    }
    widget.hide();
}

// Put together from the program's own log constants, so the sample follows any change in their
// wording. Lines end in CR LF here; the operation dialog gets the text through LogForDisplay.
const std::string kSampleLog = std::string(yunxia::kLogHeader) + "QQ资料上传到 ：  backup@example.com\r\n\r\n" +
                               "正在处理个人信息" + std::string(yunxia::kProgressLeader) + "成功！\r\n" +
                               std::string(yunxia::kConnectingLine) + "成功！\r\n" + "正在发送个人信息" +
                               std::string(yunxia::kProgressLeader) + "成功！\r\n\r\n" +
                               std::string(yunxia::kLogEndLine);

// Fills the global session values that the later pictures rely on. The login page is rendered
// before this call, so it shows only the number typed into it.
void SampleProfile()
{
    g_uUserQQ = 123456;
    g_strUserPwd = "account-password";
    g_strUserMail = "me@example.com";
    g_strBackMailName = "backup@example.com";
    g_strBackMailPwd = "mailbox-password";
    g_dwDataSelect = yunxia::kSelectUserDb | yunxia::kSelectMsgDb;
    g_strQQPath = "/home/me/.wine/drive_c/Program Files/Tencent/QQ";
    g_strUserState = "reguser";
}

// Builds a new sheet for each picture, so no state of an earlier page carries over; what differs
// between two calls comes from the globals. The start id must be set before restart, which is what
// moves the wizard to that page.
void WizardPage(int id, const char* name)
{
    yunxia::app::CWizardSheet sheet;
    sheet.setStartId(id);
    sheet.restart();
    Save(sheet, name);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Done before the first widget is built, so that all of them are created with the translations
    // in place.
    yunxia::ui::InstallChineseTranslations(app);
    g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    using namespace yunxia;

    // The main window is a caption bar only; offscreen it has nothing to show.
    {
        app::CWizardSheet sheet;
        sheet.restart();
        // The number is entered after restart, because restart initializes the start page again.
        sheet.Page1().findChild<QLineEdit*>(QStringLiteral("id1016"))->setText(QStringLiteral("123456"));
        Save(sheet, "page1-login");
    }
    SampleProfile();
    WizardPage(app::kSettingsPage, "page2-settings");
    // The state is changed for one picture only and put back below, before the completion page is
    // rendered.
    g_strUserState = "pubuser";
    WizardPage(app::kSettingsPage, "page2-settings-public");
    g_strUserState = "reguser";
    WizardPage(app::kCompletionPage, "page3-completion");
    {
        ui::CUserInfoDlg dialog(nullptr);
        dialog.m_strMode = ui::kModeNewUser;
        Save(dialog, "signup-dialog");
    }
    {
        ui::CUserInfoDlg dialog(nullptr);
        dialog.m_strMode = ui::kModeOldUser;
        dialog.m_uUserQQ = g_uUserQQ;
        // The password and its confirmation get the same value, as in a correctly filled form.
        dialog.m_strUserPwd = dialog.m_strPwdConfirm = g_strUserPwd;
        dialog.m_strUserMail = g_strUserMail;
        dialog.m_strBackMailName = g_strBackMailName;
        dialog.m_strBackMailPwd = g_strBackMailPwd;
        dialog.m_bSelectInfo = dialog.m_bSelectMsg = true;
        Save(dialog, "profile-dialog");
    }
    {
        ui::CMailServerDlg dialog(nullptr);
        dialog.m_strPOP3Server = g_strPOP3Server;
        dialog.m_strSMTPServer = g_strSMTPServer;
        Save(dialog, "mail-server-dialog");
    }
    {
        ui::CNewMailboxDlg dialog(nullptr);
        Save(dialog, "new-mailbox-dialog");
    }
    {
        // An empty selection: the run that the dialog starts touches no file and no server.
        g_dwDataSelect = 0;
        // The dialog works with this runner, so the runner is declared first and is destroyed
        // last.
        COperationRunner runner;
        ui::COperationDlg dialog(runner, nullptr);
        dialog.show();
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("id1039"))
            ->setPlainText(QString::fromStdString(ui::LogForDisplay(kSampleLog)));
        Save(dialog, "operation-dialog");
        // Waits for the run to end before the dialog and the runner go out of scope.
        runner.Wait();
    }
    {
        // Mid-transfer: what the dialog shows at a tick while msg.db goes out.
        g_dwDataSelect = 0;
        COperationRunner runner;
        ui::COperationDlg dialog(runner, nullptr);
        dialog.show();
        // Unlike in the block above, the wait comes before the controls are filled, so the sample
        // values are set when the run is already over.
        runner.Wait();
        // Ends with the leader of the sending step and no result after it, which is how the log
        // stands while that step is still going on.
        const std::string midLog = std::string(kLogHeader) + "QQ资料上传到 ：  backup@example.com\r\n\r\n" +
                                   "正在处理聊天记录" + std::string(kProgressLeader) + "成功！\r\n" +
                                   std::string(kConnectingLine) + "成功！\r\n" + "正在发送聊天记录" +
                                   std::string(kProgressLeader);
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("id1039"))
            ->setPlainText(QString::fromStdString(ui::LogForDisplay(midLog)));
        // Mail bytes, as the worker reports them (74 a line of 54 file bytes): the guide's
        // "37.5 MB / 210.0 MB，2.8 MB/s" of the file.
        constexpr auto kMail = [](std::uint64_t fileBytes) { return fileBytes / 54 * 74; };
        // The integer division drops the incomplete line: 37500000 / 54 gives 694444 lines, times
        // 74 makes 51388856 mail bytes. The total of 210000000 becomes 287777712 in the same way.
        const SProgress progress { "msg.db", true, kMail(37500000), kMail(210000000) };
        // The bar takes thousandths: 51388856 * 1000 / 287777712 gives 178. Multiplying first
        // matters, since the integer quotient alone would be 0; the product does not fit in 32
        // bits.
        dialog.findChild<QProgressBar*>(QStringLiteral("id1050"))->setValue(int(progress.m_uDone * 1000 / progress.m_uTotal));
        // The speed has to be in mail bytes too, like the two counts: 2800000 file bytes become
        // 3836974.
        dialog.findChild<QLabel*>(QStringLiteral("id1051"))
            ->setText(QString::fromStdString(ProgressLine(progress, double(kMail(2800000)))));
        Save(dialog, "operation-progress");
    }
    {
        // The failure message with its reasons opened.
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(g_strAppTitle), QStringLiteral("操作失败！"),
            QMessageBox::NoButton, nullptr);
        // The details of a message box are shown in a QTextEdit, and this widens it for the long
        // path in the first reason.
        box.setStyleSheet(QStringLiteral("QTextEdit { min-width: 32em; }"));
        box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box.setDetailedText(QString::fromStdString(FailureText({
            { "user.db", "文件不存在：/home/me/.wine/drive_c/Program Files/Tencent/QQ/123456/user.db" },
            { "msg.db", "服务器拒绝：535 Error: authentication failed" },
        })));
        // The box is shown and its events are run before the click, so the details open in a box
        // that is already laid out.
        box.show();
        QApplication::processEvents();
        // Open the details as a user would by pressing the box's details button.
        for (QAbstractButton* button : box.buttons())
            if (box.buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        // Lets the box take its new size before it is grabbed.
        QApplication::processEvents();
        Save(box, "failure-details");
    }
    {
        ui::CPassphraseDlg dialog(nullptr);
        dialog.m_strPassphrase = dialog.m_strConfirm = "correct horse battery";
        Save(dialog, "passphrase-dialog");
    }
    {
        // The passphrase is set just for this picture and cleared after it. The selection has to
        // be set again, because the operation blocks above left it at 0.
        g_strBackupPassphrase = "correct horse battery";
        g_dwDataSelect = kSelectUserDb | kSelectMsgDb;
        WizardPage(app::kSettingsPage, "page2-settings-sealed");
        g_strBackupPassphrase.clear();
    }
    {
        ui::CRecordViewDlg dialog(nullptr);
        dialog.m_strRecord = kSampleLog;
        Save(dialog, "record-dialog");
    }
    // A script can tell from the exit code whether every picture was written.
    return g_ok ? 0 : 1;
}
