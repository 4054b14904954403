// The small dialogs: profile/sign-up checks and modes, mail servers, new mailbox, the
// progress dialog's endings and the record viewer.
#include "UiTestSupport.h"

#include "ui/DialogTemplates.h"
#include "ui/MailServerDlg.h"
#include "ui/NewMailboxDlg.h"
#include "ui/OperationDlg.h"
#include "ui/RecordViewDlg.h"
#include "ui/UserInfoDlg.h"

#include "account/AccountTransport.h"
#include "ops/OperationLog.h"
#include "ops/OperationRunner.h"
#include "ops/SessionProfile.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace yunxia;
using namespace yunxia::ui;
using test::WhenModal;

namespace {

// Replaces the whole text at once, without key events.
void Type(CTemplateDialog& dialog, int id, const QString& text) { dialog.Control<QLineEdit>(id)->setText(text); }

} // namespace

// QtTest finds its cases through the private slots. A slot whose name ends in _data fills the
// table for the slot of the same name without that ending, which then runs once per row.
class CDialogsTest final : public test::CUiTest {
    Q_OBJECT
private slots:
    // QtTest runs init and cleanup around each case, and around each row of a case with data.
    void init() { YUNXIA_UI_INIT(); }
    void cleanup() { YUNXIA_UI_CLEANUP(); }

    void signUpNoteSaysWhereTheSettingsAreKept_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("note");
        const QString lead = QStringLiteral("-- 注册用户的个人信息和设置信息保存在");
        QTest::newRow("embedded") << "embedded:" << lead + QStringLiteral("本机上");
        // Of the service URL only scheme, host and port may show: the path /cn/tarn/tarn_userdb/
        // must be gone from the note.
        QTest::newRow("hosted") << "https://accounts.example.org:8443/cn/tarn/tarn_userdb/"
                                << lead + QStringLiteral("帐号服务 https://accounts.example.org:8443 上");
    }
    void signUpNoteSaysWhereTheSettingsAreKept()
    {
        QFETCH(QString, url);
        QFETCH(QString, note);
        // The address is set before the dialog exists, because the note is expected to follow it.
        SetAccountBaseUrl(url.toStdString());
        CUserInfoDlg dialog(nullptr);
        dialog.m_strMode = kModeNewUser;
        dialog.show();
        // Gathers each label that holds the phrase, so comparing with a list of one also fails
        // when the note is missing or appears twice.
        QStringList notes;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("设置信息保存在")))
                notes << label->text();
        QCOMPARE(notes, QStringList { note });
    }

    // Several rows are also wrong in fields checked later, so a changed order of checks would show
    // up as a different message.
    void validationStopsAtTheFirstFailingCheck_data()
    {
        QTest::addColumn<QString>("qq");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("mail");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("message");
        const QString good = QStringLiteral("me@example.com");
        QTest::newRow("number 0, all else bad") << "0" << "" << "x" << "bad" << "bad" << "QQ号不能为0！";
        QTest::newRow("public number before password") << "1000" << "" << "" << "bad" << "bad"
                                                       << "公共帐号你也想注册？！^_^";
        // Two empty passwords are equal, so this needs a check of its own ahead of the comparison.
        QTest::newRow("both passwords empty") << "123457" << "" << "" << good << good << "密码不能为空！";
        // "Secret" and "secret" differ only in case and must count as different.
        QTest::newRow("case differs") << "123457" << "Secret" << "secret" << good << good << "两次输入密码不一致！";
        // The contact has an @ but no dot; the backup address is bad too, yet only the contact may
        // be named.
        QTest::newRow("contact without dot, backup bad too") << "123457" << "pw" << "pw" << "me@example" << "bad"
                                                             << "请正确填写您的邮箱地址";
        QTest::newRow("contact without @") << "123457" << "pw" << "pw" << "me.example.com" << good
                                           << "请正确填写您的邮箱地址";
        // "a.b@c" holds a dot and an @, and passes although the dot comes first. The message is
        // then about the backup address, which has no dot.
        QTest::newRow("dot before @ passes, backup bad") << "123457" << "pw" << "pw" << "a.b@c" << "backup@nodot"
                                                         << "请正确填写您的备份邮箱地址";
        // An empty message means that the input must be accepted; the test never types a mailbox
        // password.
        QTest::newRow("all good, empty mailbox password") << "123457" << "pw" << "pw" << good << good << "";
        // "12z" is not a number and must get the text for unreadable input, not the one for zero.
        QTest::newRow("unreadable number") << "12z" << "pw" << "pw" << good << good
                                           << QString::fromUtf8(kInvalidNumberText);
    }
    void validationStopsAtTheFirstFailingCheck()
    {
        QFETCH(QString, qq);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, mail);
        QFETCH(QString, backup);
        QFETCH(QString, message);
        CUserInfoDlg dialog(nullptr);
        dialog.m_strMode = kModeNewUser;
        dialog.show();
        // The fields by id: 1007 the number, 1008 the password, 1010 its confirmation, 1009 the
        // contact address and 1026 the backup address.
        Type(dialog, 1007, qq);
        Type(dialog, 1008, password);
        Type(dialog, 1010, confirm);
        Type(dialog, 1009, mail);
        Type(dialog, 1026, backup);
        // The check must succeed exactly in the rows that expect no message.
        QCOMPARE(dialog.ValidateInput(), message.isEmpty());
        const auto texts = m_prompter->Texts();
        if (message.isEmpty()) {
            QVERIFY(texts.empty());
        } else {
            // One message, not one per bad field: checking has to stop at the first failure.
            QCOMPARE(texts.size(), size_t(1));
            QCOMPARE(QString::fromStdString(texts[0]), message);
        }
        dialog.reject();
    }

    void signUpModeShowsOnlyItsCommand()
    {
        CUserInfoDlg dialog(nullptr);
        dialog.m_strMode = kModeNewUser;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("新用户申请"));
        // Visible and enabled are tested separately, because Qt lets a hidden button that is still
        // enabled be clicked from code.
        QVERIFY(dialog.Control<QPushButton>(3)->isVisible() && dialog.Control<QPushButton>(3)->isEnabled());
        QVERIFY(!dialog.Control<QPushButton>(kIdOk)->isVisible() && !dialog.Control<QPushButton>(kIdOk)->isEnabled());
        QVERIFY(dialog.Control<QLineEdit>(1007)->isEnabled() && dialog.Control<QLineEdit>(1011)->isEnabled());
        // Enter reaches the sign-up command (its first check speaks) and never the save.
        test::PressKey(dialog, Qt::Key_Return);
        // Nothing was typed, so the complaint about number 0 shows that the sign-up command ran
        // and stopped at its first check.
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "QQ号不能为0！" });
        QVERIFY(dialog.isVisible());
        dialog.reject();
        QCOMPARE(dialog.result(), kIdCancel);
    }

    void profileModeSavesAndClosesOnlyWhenTheRequestCompleted()
    {
        g_strPOP3Server = "pop.before";
        CUserInfoDlg dialog(nullptr);
        dialog.m_strMode = kModeOldUser;
        dialog.m_uUserQQ = 123457;
        // Password and confirmation match and the addresses are well formed, so the click below
        // gets past the input checks and reaches the service.
        dialog.m_strUserPwd = dialog.m_strPwdConfirm = "pw";
        dialog.m_strUserMail = "me@example.com";
        dialog.m_strBackMailName = "old@example.com";
        dialog.m_bSelectMsg = true;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("注册用户个人设置"));
        // The reverse of sign-up mode: button 3 is out of reach, and the number is shown from
        // m_uUserQQ but cannot be edited.
        QVERIFY(!dialog.Control<QPushButton>(3)->isVisible() && !dialog.Control<QPushButton>(3)->isEnabled());
        QVERIFY(!dialog.Control<QLineEdit>(1007)->isEnabled());
        QCOMPARE(dialog.Control<QLineEdit>(1007)->text(), QStringLiteral("123457"));
        Type(dialog, 1026, QStringLiteral("new@example.com"));

        // Service unreachable: its message, the dialog stays, but the entries are in the profile.
        SetAccountBaseUrl(test::UnreachableServiceUrl());
        dialog.Control<QPushButton>(kIdOk)->click();
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_prompter->Texts().size(), size_t(1));
        QCOMPARE(g_strBackMailName, std::string("new@example.com"));
        // Only m_bSelectMsg was set, so the selection must equal this one flag with nothing added.
        QCOMPARE(g_dwDataSelect, kSelectMsgDb);
        QCOMPARE(g_uUserQQ, 123457u);
    }

    void mailServerDialogStoresOnOkOnly()
    {
        g_strPOP3Server = "pop.first";
        g_strSMTPServer = "smtp.first";
        // The handler must be registered first, because EditMailServers blocks until the dialog is
        // closed.
        WhenModal<CMailServerDlg>([](CMailServerDlg& dialog) {
            QCOMPARE(dialog.Control<QLineEdit>(1025)->text(), QStringLiteral("pop.first"));
            // It says which login name the servers get.
            bool noted = false;
            for (QLabel* label : dialog.findChildren<QLabel*>())
                noted = noted || (label->text() == QString::fromUtf8(kLoginNameNote) && label->isVisible());
            QVERIFY(noted);
            Type(dialog, 1025, QStringLiteral("pop.typed:1100"));
            Type(dialog, 1014, QStringLiteral("smtp.typed"));
            // Both fields have been changed by now, so the comparisons after the call show that
            // Cancel drops the edits.
            dialog.Control<QPushButton>(kIdCancel)->click();
        });
        EditMailServers(nullptr);
        QCOMPARE(g_strPOP3Server, std::string("pop.first"));
        QCOMPARE(g_strSMTPServer, std::string("smtp.first"));

        WhenModal<CMailServerDlg>([](CMailServerDlg& dialog) {
            // The help button opens the free-mail page and leaves the edits as typed.
            Type(dialog, 1025, QStringLiteral(" pop.typed:1100"));
            // An emptied field has to be stored as an empty string and not leave "smtp.first" in
            // place.
            dialog.Control<QLineEdit>(1014)->clear();
            dialog.Control<QPushButton>(3)->click();
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.Control<QLineEdit>(1025)->text(), QStringLiteral(" pop.typed:1100"));
            test::PressKey(dialog, Qt::Key_Return); // the default button: "确 定"
        });
        EditMailServers(nullptr);
        QCOMPARE(g_strPOP3Server, std::string(" pop.typed:1100")); // as typed, not trimmed
        QCOMPARE(g_strSMTPServer, std::string(""));
        // Exactly one page over both dialogs: the help button opened it, and neither Cancel nor OK
        // added another.
        QCOMPARE(test::OpenedTargets(), std::vector<std::string> { FreeMailPage() });
    }

    // Field 1025 holds the receiving server and 1014 the sending one; the field column names the
    // one that must get the focus.
    void mailServerDialogNamesABadServerAtOnce_data()
    {
        QTest::addColumn<QString>("pop3");
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("message");
        // The same address stands in both fields and is wrong only as a receiving server, so the
        // message must be about 1025.
        QTest::newRow("other protocol's scheme") << "smtps://smtp.163.com" << "smtps://smtp.163.com" << 1025
                                                 << "收信服务器“smtps://smtp.163.com”无效：收信服务器须用 pop3://、pop3s://、imap:// 或 imaps://";
        // 65536 is one above the highest port. The receiving server is good here, so the focus
        // must go to 1014.
        QTest::newRow("bad port, POP3 good") << "pop3s://pop.163.com" << "smtp.163.com:65536" << 1014
                                             << "发信服务器“smtp.163.com:65536”无效：端口须是 1 到 65535 之间的数";
        // Two colons after the host name are one too many. The sending server is wrong as well,
        // but only the first field may be reported.
        QTest::newRow("both bad: the first field speaks") << "pop.163.com:25:1" << "imaps://x" << 1025
                                                          << "收信服务器“pop.163.com:25:1”无效：冒号太多：主机名后只能有一个端口，"
                                                             "IPv6 地址须写在方括号里";
    }
    void mailServerDialogNamesABadServerAtOnce()
    {
        QFETCH(QString, pop3);
        QFETCH(QString, smtp);
        QFETCH(int, field);
        QFETCH(QString, message);
        g_strPOP3Server = "pop.first";
        g_strSMTPServer = "smtp.first";
        bool stayed = false;
        WhenModal<CMailServerDlg>([&](CMailServerDlg& dialog) {
            Type(dialog, 1025, pop3);
            Type(dialog, 1014, smtp);
            test::PressKey(dialog, Qt::Key_Return);
            // Kept in a variable and verified after the dialog has ended, since a failing QCOMPARE
            // returns only from this lambda.
            stayed = dialog.isVisible();
            QCOMPARE(dialog.focusWidget(), dialog.Control<QLineEdit>(field));
            // Nothing may be stored while one field is bad. In the row with the bad port the
            // receiving server is valid, and still must not be taken.
            QCOMPARE(g_strPOP3Server, std::string("pop.first"));
            // Corrected (an empty field is the fallback), the same OK takes it.
            Type(dialog, 1025, QStringLiteral("[::1]:1100"));
            dialog.Control<QLineEdit>(1014)->clear();
            dialog.Control<QPushButton>(kIdOk)->click();
            // If OK is refused again, rejecting ends the modal call, so the test fails at the
            // comparisons below instead of hanging.
            if (dialog.isVisible())
                dialog.reject();
        });
        EditMailServers(nullptr);
        QVERIFY(stayed);
        // One message in total, so the corrected input was accepted without another.
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { message.toStdString() });
        QCOMPARE(g_strPOP3Server, std::string("[::1]:1100"));
        // The emptied field replaces "smtp.first" with an empty string.
        QCOMPARE(g_strSMTPServer, std::string());
    }

    void newMailboxDialogOpensThePageAndCloses()
    {
        WhenModal<CNewMailboxDlg>([](CNewMailboxDlg& dialog) { dialog.Control<QPushButton>(kIdOk)->click(); });
        ShowNewMailboxDlg(nullptr);
        QCOMPARE(test::OpenedTargets(), std::vector<std::string> { FreeMailPage() });
        WhenModal<CNewMailboxDlg>([](CNewMailboxDlg& dialog) { test::PressKey(dialog, Qt::Key_Escape); });
        ShowNewMailboxDlg(nullptr);
        // Still one page: Escape closed the second dialog without opening it again.
        QCOMPARE(test::OpenedTargets().size(), size_t(1));
    }

    void operationDialogEndsOnTheMarkerAfterTheFirstTick()
    {
        // Nothing selected: the backup finishes at once, touching no server.
        g_dwDataSelect = 0;
        // The dialog works on this runner, so the runner is declared first and destroyed last.
        COperationRunner runner;
        COperationDlg dialog(runner, nullptr);
        QElapsedTimer clock;
        clock.start();
        // No key or click is sent: the dialog has to close by itself with the code for a finished
        // run.
        QCOMPARE(dialog.exec(), kOperationFinished);
        // The run is over at once, yet the dialog may notice it only at a timer tick. The 50 ms
        // allow for a timer that fires slightly early.
        QVERIFY(clock.elapsed() >= COperationDlg::kTimerPeriodMs - 50);
        // The run must have ended before its result and log are read.
        runner.Wait();
        // Nothing done is not a success, but the run did finish.
        QCOMPARE(runner.Result(), 0);
        QVERIFY(HasEndMarker(runner.Report().CopyLog()));
        QVERIFY(runner.Report().CopyLog().starts_with(kLogHeader));
    }

    // Escape must give the cancel code and both Enter keys the OK code. Key_Return is the main key
    // and Key_Enter the one on the number pad.
    void operationDialogLeftEarlyIsAnAbort_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("inLog");
        QTest::addColumn<int>("result");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false << kIdCancel;
        QTest::newRow("Enter in the log") << int(Qt::Key_Return) << true << kIdOk;
        QTest::newRow("Enter on the dialog") << int(Qt::Key_Enter) << false << kIdOk;
    }
    void operationDialogLeftEarlyIsAnAbort()
    {
        QFETCH(int, key);
        QFETCH(bool, inLog);
        QFETCH(int, result);
        g_dwDataSelect = 0;
        COperationRunner runner;
        COperationDlg dialog(runner, nullptr);
        // With nothing selected the run ends at once, so the key has to arrive before the first
        // timer tick for this to count as leaving early.
        WhenModal<COperationDlg>([&](COperationDlg& shown) {
            // A text field normally handles Return itself, so the log gets a row of its own.
            QWidget* target = inLog ? static_cast<QWidget*>(shown.Control<QPlainTextEdit>(1039)) : &shown;
            test::PressKey(*target, key);
        });
        QCOMPARE(dialog.exec(), result);
        // Guards the table: the expected code of a row must differ from that of a finished run, or
        // leaving early could not be told apart.
        QVERIFY(result != kOperationFinished);
    }

    void operationDialogCloseBoxIsAnAbort()
    {
        g_dwDataSelect = 0;
        COperationRunner runner;
        COperationDlg dialog(runner, nullptr);
        // close takes the path of the window's close box, which must end like Escape and not like
        // Enter.
        WhenModal<COperationDlg>([](COperationDlg& shown) { shown.close(); });
        QCOMPARE(dialog.exec(), kIdCancel);
    }

    void recordViewerShowsOneLogLinePerLine()
    {
        // The text between header and end line brings two line breaks and the end line none, so
        // the six lines expected below mean that the header holds three.
        const std::string log = std::string(kLogHeader) + "QQ资料上传到 ：  a@b.c\r\n\r\n" + std::string(kLogEndLine);
        CRecordViewDlg dialog(nullptr);
        dialog.m_strRecord = log;
        dialog.show();
        auto* edit = dialog.Control<QPlainTextEdit>(1039);
        const QStringList lines = edit->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.first(), QStringLiteral("-------欢迎您使用云匣，操作需要一段时间，请勿中断-------"));
        QCOMPARE(lines.last(), QString::fromUtf8(kLogEndLine.data(), kLogEndLine.size()));
        // Each CRLF must have become a single line break, with no carriage return left in the
        // text.
        QVERIFY(!edit->toPlainText().contains(QLatin1Char('\r')));
        // Typing goes nowhere.
        edit->setPlainText(QStringLiteral("changed"));
        dialog.Control<QPushButton>(kIdOk)->click();
        QCOMPARE(dialog.result(), kIdOk);
        // The record keeps its original text, CRLF included: OK must not write the changed field
        // back.
        QCOMPARE(dialog.m_strRecord, log);
    }
};

// Supplies main with a QApplication and runs the slots above. The moc file is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(CDialogsTest)
#include "DialogsTest.moc"
