// The whole wizard against the real account service and the real Postfix + Dovecot:
// sign up, log in, see the stored settings, back up, read the record, restore.
#include "UiTestSupport.h"

#include "app/WizardSheet.h"
#include "ui/BackupListDlg.h"
#include "ui/DialogTemplates.h"
#include "ui/MailServerDlg.h"
#include "ui/OperationDlg.h"
#include "ui/RecordViewDlg.h"
#include "ui/UserInfoDlg.h"
#include "ui/WizardPage1.h"
#include "ui/WizardPage2.h"
#include "ui/WizardPage3.h"

#include "account/AccountTransport.h"
#include "ops/OperationRunner.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "platform/Settings.h"
#include "tools/BackupMail.h"
#include "tools/MailServerEnv.h"
#include "tools/ScopedTimeZone.h"
#include "tools/TempFolder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTreeWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>

#include <random>

using namespace yunxia;
using namespace yunxia::ui;
using app::CWizardSheet;
using test::WhenModal;

namespace {

// One mailbox serves the three tests that send or fetch mail, so each of them empties it first; a
// left-over message would upset the message counts they wait for.
const std::string kMailUser = "dave";
// Used as the account number and, turned into text, as the name of the user's folder below the QQ
// path.
constexpr std::uint32_t kQQ = 246810;
// The password the sign-up test registers. LogIn() types the same one, so it can only get through
// once that sign-up has run against the same database.
const QString kAccountPassword = QStringLiteral("wizard-pw");

// Replaces the whole text of the edit through setText(), without key events, so anything the field
// held before is gone.
void Type(QWidget& root, int id, const QString& text) { FindControl<QLineEdit>(root, id)->setText(text); }

} // namespace

// Qt Test runs the private slots in the order they are declared. One service process and one
// database last for the whole run, while each test builds its own sheets and mailbox contents. An
// account registered in one test therefore still exists in the later ones.
class CEndToEndTest final : public test::CUiTest {
    Q_OBJECT
private slots:
    // Starts the account service once and learns its address. A failed check here keeps the test
    // functions from running, but cleanupTestCase() is still called.
    void initTestCase()
    {
        auto servers = test::MailServersFromEnv();
        if (!servers) {
            // Missing servers count as a failure unless skipping is asked for by name, so a badly
            // set up machine cannot look like a passing run.
            if (qEnvironmentVariable("YUNXIA_ALLOW_SKIP_SERVERS") == QStringLiteral("1"))
                QSKIP("mail servers not configured");
            QFAIL("YUNXIA_TEST_SMTP/_POP3/_MAIL_DOMAIN/_MAIL_ROOT are missing: start "
                  "tests/tools/mailservers/start and export servers.env (or set YUNXIA_ALLOW_SKIP_SERVERS=1)");
        }
        m_servers = *servers;
        test::UsePlainMailDialogue(); // the legacy listeners
        test::UseWholeBackupMode();

        // The real service binary on a free loopback port with a database of its own.
        m_service.setProgram(QStringLiteral(YUNXIA_ACCOUNT_SERVICE));
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the number is
        // only known from the greeting read below. The database sits in the temporary folder
        // m_data and starts out empty on each run.
        m_service.setArguments({ QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
            QString::fromStdString(m_data.Path() + "/accounts.sqlite"), QStringLiteral("--pwhash"),
            QStringLiteral("minimum") });
        // Standard output must hold only what the service prints there, since the greeting is
        // searched in it. Standard error is kept apart and quoted if the greeting does not match.
        m_service.setProcessChannelMode(QProcess::SeparateChannels);
        // The cheap hash is refused unless a test asks for it by name.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Added to a copy of the system environment, because setProcessEnvironment() replaces the
        // child's whole environment and would otherwise leave it with this one variable.
        environment.insert(QStringLiteral("YUNXIA_ALLOW_MINIMUM_PWHASH"), QStringLiteral("1"));
        m_service.setProcessEnvironment(environment);
        m_service.start();
        QVERIFY2(m_service.waitForStarted(10000), qPrintable(m_service.errorString()));
        QString greeting;
        QElapsedTimer clock;
        clock.start();
        // The greeting may arrive in pieces, so they are gathered until a line end is seen. The
        // loop gives up after about ten seconds, and the match below then fails with whatever did
        // arrive.
        while (!greeting.contains(QLatin1Char('\n')) && clock.elapsed() < 10000) {
            m_service.waitForReadyRead(500);
            greeting += QString::fromUtf8(m_service.readAllStandardOutput());
        }
        const auto match = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)")).match(greeting);
        QVERIFY2(match.hasMatch(), qPrintable(greeting + QString::fromUtf8(m_service.readAllStandardError())));
        m_serviceUrl = "http://127.0.0.1:" + match.captured(1).toStdString() + "/cn/tarn/tarn_userdb/";
    }

    void cleanupTestCase()
    {
        // Also reached when initTestCase() skipped or failed before the start; there is no process
        // to stop then. A service that ignores the polite request for ten seconds is killed.
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate(); // SIGTERM to its PID
            if (!m_service.waitForFinished(10000))
                m_service.kill();
        }
    }

    void init()
    {
        YUNXIA_UI_INIT();
        // Set before each test function, so a test does not depend on the address an earlier one
        // left behind.
        SetAccountBaseUrl(m_serviceUrl);
    }
    void cleanup() { YUNXIA_UI_CLEANUP(); }

    void publicAccountLogsInWithItsMessage()
    {
        // One sheet goes through both cases: a login that succeeds, then Back and a login that is
        // refused. next() returns only when the answer is in, so the checks can follow it
        // directly.
        CWizardSheet sheet;
        sheet.show();
        Type(sheet.Page1(), 1016, QStringLiteral("1000"));
        Type(sheet.Page1(), 1017, QString::fromStdString(g_settings.m_strPublicPassword));
        sheet.next();
        // Comparing the whole list also proves that exactly one message appeared.
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "公共帐号不能修改和保存个人设置，建议注册个人QQ帐号！" });
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
        // The reverse of a registered user, for whom the sign-up test expects 1018 locked and 1014
        // enabled.
        QVERIFY(sheet.Page2().Control<QLineEdit>(1018)->isEnabled());
        QVERIFY(!sheet.Page2().Control<QPushButton>(1014)->isEnabled());

        // A wrong password is refused and the page stays.
        sheet.back();
        // The recorded texts pile up, so the login message has to go before the next exact
        // comparison.
        m_prompter->Clear();
        Type(sheet.Page1(), 1017, QStringLiteral("not-the-password"));
        sheet.next();
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "QQ号码还没有注册或者密码错误！" });
        QCOMPARE(sheet.currentId(), int(app::kLoginPage));
    }

    void signUpBackUpAndRestoreThroughTheWizard()
    {
        // The backup below sends two files, and the test waits for exactly two messages.
        test::ClearMailbox(kMailUser);
        test::CTempFolder qq;
        g_strQQPath = qq.Path(); // as read from the registry at start-up
        const std::string folder = JoinPath(qq.Path(), std::to_string(kQQ));
        QVERIFY(MakeFolder(folder));
        // Both contents stay in memory, so the restored files can be compared with them byte for
        // byte at the end.
        const std::string userDb = yunxia::test::RandomBytes(20000, 1);
        const std::string msgDb = yunxia::test::RandomBytes(150000, 2);
        qq.WriteFile(std::to_string(kQQ) + "/user.db", userDb);
        qq.WriteFile(std::to_string(kQQ) + "/msg.db", msgDb);

        // Sign-up from page 1, the test servers chosen in the mail-server dialog.
        {
            CWizardSheet sheet;
            sheet.show();
            // The handler is registered before the click on 1038 that opens the dialog: the dialog
            // is modal, so that click does not return until the handler has closed it.
            WhenModal<CUserInfoDlg>([&](CUserInfoDlg& dialog) {
                QCOMPARE(dialog.windowTitle(), QStringLiteral("新用户申请"));
                Type(dialog, 1007, QString::number(kQQ));
                Type(dialog, 1008, kAccountPassword);
                Type(dialog, 1010, kAccountPassword);
                Type(dialog, 1009, QStringLiteral("me@example.com"));
                Type(dialog, 1026, QString::fromStdString(test::MailboxAddress(kMailUser)));
                Type(dialog, 1027, QString::fromStdString(test::MailboxPassword(kMailUser)));
                dialog.Control<QAbstractButton>(1029)->setChecked(true);
                dialog.Control<QAbstractButton>(1030)->setChecked(true);
                // Nested in the same way: this handler has to be waiting before 1028 opens the
                // server dialog on top of the sign-up dialog.
                WhenModal<CMailServerDlg>([&](CMailServerDlg& servers) {
                    Type(servers, 1025, QString::fromStdString(m_servers.pop3));
                    Type(servers, 1014, QString::fromStdString(m_servers.smtp));
                    servers.Control<QPushButton>(1)->click();
                });
                dialog.Control<QPushButton>(1028)->click();
                // The first click registers the account and leaves the dialog open. The second
                // sends the same number again and is refused, which gives the two messages checked
                // below in that order.
                dialog.Control<QPushButton>(3)->click();
                QVERIFY(dialog.isVisible()); // sign-up stays open
                dialog.Control<QPushButton>(3)->click();
                dialog.Control<QPushButton>(2)->click();
            });
            sheet.Page1().Control<QPushButton>(1038)->click();
            QCOMPARE(m_prompter->Texts(), (std::vector<std::string> { "注册成功！", "这个QQ号码已经注册过了。" }));
            // Signing up does not fill the login page.
            QCOMPARE(sheet.Page1().Control<QLineEdit>(1016)->text(), QStringLiteral("0"));
            sheet.reject();
        }

        // A fresh start: only the account remembers the settings.
        const std::string qqPath = g_strQQPath;
        // The folder is saved around the reset because it belongs to this machine and a login does
        // not bring it back. The mail settings are left to the reset, so what page 2 shows next
        // must come from the service.
        ResetSessionProfile();
        g_strQQPath = qqPath;
        m_prompter->Clear();

        CWizardSheet sheet;
        sheet.show();
        LogIn(sheet);
        CWizardPage2& page = sheet.Page2();
        QCOMPARE(page.Control<QLineEdit>(1018)->text(), QString::number(kQQ));
        QVERIFY(!page.Control<QLineEdit>(1018)->isEnabled());
        QVERIFY(page.Control<QPushButton>(1014)->isEnabled());
        QCOMPARE(page.Control<QLineEdit>(1005)->text(), QString::fromStdString(test::MailboxAddress(kMailUser)));
        QCOMPARE(page.Control<QLineEdit>(1006)->text(), QString::fromStdString(test::MailboxPassword(kMailUser)));
        QVERIFY(page.Control<QAbstractButton>(1021)->isChecked() && page.Control<QAbstractButton>(1023)->isChecked());
        // This address was only ever typed into the mail-server dialog during sign-up; finding it
        // here shows that it went to the service and back.
        QCOMPARE(g_strSMTPServer, m_servers.smtp);
        QVERIFY(sheet.button(QWizard::BackButton)->isEnabled());

        // "更改个人资料": the saved change reaches the service and the page shows it.
        WhenModal<CUserInfoDlg>([&](CUserInfoDlg& dialog) {
            QCOMPARE(dialog.Control<QLineEdit>(1007)->text(), QString::number(kQQ));
            QVERIFY(!dialog.Control<QLineEdit>(1007)->isEnabled());
            Type(dialog, 1026, QStringLiteral("elsewhere@yunxia.test"));
            test::PressKey(dialog, Qt::Key_Return); // "保存设置", the default button
        });
        page.Control<QPushButton>(1014)->click();
        // Only the number of messages is checked, not the wording.
        QCOMPARE(m_prompter->Texts().size(), size_t(1)); // the update's answer
        m_prompter->Clear();
        QCOMPARE(page.Control<QLineEdit>(1005)->text(), QStringLiteral("elsewhere@yunxia.test"));
        QCOMPARE(g_strBackMailName, std::string("elsewhere@yunxia.test"));
        // Typed back on the page: Next takes the page's address.
        Type(page, 1005, QString::fromStdString(test::MailboxAddress(kMailUser)));

        // Backup: the progress dialog runs and ends itself; the wizard reaches page 3.
        sheet.next();
        // The condition keeps Texts()[0] from being read out of an empty list, since the message
        // argument may be evaluated even when the check passes.
        QVERIFY2(m_prompter->Texts().empty(), m_prompter->Texts().empty() ? "" : m_prompter->Texts()[0].c_str());
        QCOMPARE(sheet.currentId(), int(app::kCompletionPage));
        QCOMPARE(page.Runner().Result(), 1);
        // One message per file, user.db and msg.db. The mail server may store a message some time
        // after accepting it, hence the wait.
        QVERIFY(test::WaitForMessageCount(kMailUser, 2, std::chrono::seconds(30)));

        QString record;
        // The text is copied out while the dialog is open and checked after it has closed.
        WhenModal<CRecordViewDlg>([&](CRecordViewDlg& dialog) {
            record = dialog.Control<QPlainTextEdit>(1039)->toPlainText();
            dialog.Control<QPushButton>(1)->click();
        });
        sheet.Page3().Control<QPushButton>(1043)->click();
        QVERIFY2(record.startsWith(QStringLiteral("-------欢迎您使用云匣")), qPrintable(record));
        QVERIFY(record.contains(QStringLiteral("QQ资料上传到 ：  ") + QString::fromStdString(test::MailboxAddress(kMailUser))));
        QVERIFY2(record.endsWith(QStringLiteral("======================本次操作结束========================")),
            qPrintable(record));
        // The log ends its lines with "\r\n" and the edit with "\n". Equal counts show that no
        // line was lost or doubled: "a\r\nb" and "a\nb" both split into two.
        QCOMPARE(record.split(QLatin1Char('\n')).size(),
            int(QString::fromStdString(page.Runner().Report().CopyLog()).split(QStringLiteral("\r\n")).size()));
        sheet.button(QWizard::FinishButton)->click();
        QCOMPARE(test::OpenedTargets(), std::vector<std::string> { qq.Path() + "/qq2000b.exe" });

        // Restore into the existing folder after the local files were spoiled.
        qq.WriteFile(std::to_string(kQQ) + "/user.db", "spoiled");
        // One file spoiled and one missing: the restore has to overwrite the first and create the
        // second.
        RemoveFile(JoinPath(folder, "msg.db"));
        CWizardSheet again;
        again.show();
        LogIn(again);
        // The account now names the other mailbox; this restore reads the one backed up to.
        QCOMPARE(again.Page2().Control<QLineEdit>(1005)->text(), QStringLiteral("elsewhere@yunxia.test"));
        Type(again.Page2(), 1005, QString::fromStdString(test::MailboxAddress(kMailUser)));
        again.Page2().Control<QRadioButton>(1020)->setChecked(true);
        // Queued before next(), because the overwrite question comes up inside that call.
        m_prompter->QueueAnswer(PromptAnswer::Ok);
        again.next();
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "文件夹已经存在，是否覆盖已有的信息？" });
        QCOMPARE(again.currentId(), int(app::kCompletionPage));
        QVERIFY(test::ReadWholeFile(JoinPath(folder, "user.db")) == userDb);
        QVERIFY(test::ReadWholeFile(JoinPath(folder, "msg.db")) == msgDb);
        again.reject();
    }

    void emptyBackupMailboxFailsAndThePageStaysUsable()
    {
        // This test fills the session profile directly instead of logging in, and selects user.db
        // alone, so the successful second try leaves one message.
        test::ClearMailbox(kMailUser);
        test::CTempFolder qq;
        QVERIFY(MakeFolder(JoinPath(qq.Path(), std::to_string(kQQ))));
        qq.WriteFile(std::to_string(kQQ) + "/user.db", "settings");
        g_strQQPath = qq.Path();
        g_uUserQQ = kQQ;
        g_strUserState = "reguser";
        g_strSMTPServer = m_servers.smtp;
        g_dwDataSelect = kSelectUserDb;
        CWizardSheet sheet;
        // Has to be set before show(), which starts the wizard on its start page.
        sheet.setStartId(app::kSettingsPage);
        sheet.show();
        // The real server refuses a mailbox without a name; the wizard says so and stays.
        Type(sheet.Page2(), 1005, QString());
        Type(sheet.Page2(), 1006, QString::fromStdString(test::MailboxPassword(kMailUser)));
        sheet.next();
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "操作失败！" });
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
        // Nothing was delivered by the failed try, so the count of one below belongs to the
        // second.
        QVERIFY(test::StoredMessages(kMailUser).empty());

        // The address typed in, the same page backs up.
        m_prompter->Clear();
        Type(sheet.Page2(), 1005, QString::fromStdString(test::MailboxAddress(kMailUser)));
        sheet.next();
        QVERIFY2(m_prompter->Texts().empty(), m_prompter->Texts().empty() ? "" : m_prompter->Texts()[0].c_str());
        QCOMPARE(sheet.currentId(), int(app::kCompletionPage));
        QVERIFY(test::WaitForMessageCount(kMailUser, 1, std::chrono::seconds(30)));
        sheet.reject();
    }

    void chooseBackupRestoresThePickedOne()
    {
        // The list shows local time. Fixed to UTC, 10:00 +0000 reads as 10:00 on any machine;
        // eight hours east it would read 18:00.
        const test::CScopedTimeZone zone("UTC");
        test::ClearMailbox(kMailUser);
        const std::string address = test::MailboxAddress(kMailUser);
        const std::string subject = "tar" + std::to_string(kQQ) + "_msg.db";
        const std::string older = "the older records";
        const std::string newer = "the newer records, a little longer";
        // Swaps the Date header and leaves the rest of the mail alone: everything before the line,
        // the new date, then everything from the old line's "\r\n" on. The header must be present
        // and must not be the first line, as the search includes the line break before it.
        auto dated = [&](const std::string& bytes, const std::string& date) {
            std::string mail = test::ComposeBackupMail(address, subject, "msg.db", bytes);
            const size_t start = mail.find("\nDate: ") + 1;
            return mail.substr(0, start) + "Date: " + date + mail.substr(mail.find("\r\n", start));
        };
        test::DeliverRaw(kMailUser, dated(older, "01 Dec 2026 10:00:00 +0000"));
        test::DeliverRaw(kMailUser, dated(newer, "02 Dec 2026 10:00:00 +0000"));
        QVERIFY(test::WaitForMessageCount(kMailUser, 2, std::chrono::seconds(5)));
        test::CTempFolder qq;
        QVERIFY(MakeFolder(JoinPath(qq.Path(), std::to_string(kQQ))));
        g_strQQPath = qq.Path();
        g_uUserQQ = kQQ;
        g_strUserState = "reguser";
        g_strPOP3Server = m_servers.pop3;
        g_strBackMailName = address;
        g_strBackMailPwd = test::MailboxPassword(kMailUser);
        g_dwDataSelect = kSelectMsgDb;
        CWizardSheet sheet;
        sheet.setStartId(app::kSettingsPage);
        sheet.show();
        CWizardPage2& page = sheet.Page2();
        auto* choose = page.Control<QPushButton>(kIdChooseBackupButton);
        QVERIFY(!choose->isEnabled()); // a backup has nothing to choose
        page.Control<QRadioButton>(1020)->setChecked(true);
        QVERIFY(choose->isEnabled());
        QCOMPARE(page.Control<QLabel>(kIdPageNote)->text(), QString::fromUtf8(kSettingsPageNote));

        // Values the dialog cannot produce, so the comparisons fail if the handler never ran.
        int rows = -1;
        int chosenFirst = -1;
        QString firstTime;
        WhenModal<CBackupListDlg>([&](CBackupListDlg& dialog) {
            rows = dialog.List().topLevelItemCount();
            chosenFirst = dialog.Chosen();
            firstTime = dialog.List().topLevelItem(0)->text(0);
            // Row 1 is the older mail, not the one chosen at the start, so the result differs from
            // what an untouched dialog would give.
            dialog.List().setCurrentItem(dialog.List().topLevelItem(1));
            dialog.accept();
        });
        choose->click();
        QCOMPARE(rows, 2);
        QCOMPARE(chosenFirst, 0); // the newest, unless the user picks another
        QCOMPARE(firstTime, QStringLiteral("2026-12-02 10:00"));
        QCOMPARE(page.Control<QLabel>(kIdPageNote)->text(), QStringLiteral("--  恢复所选的备份：聊天记录 2026-12-01 10:00（单封邮件）"));

        sheet.next(); // the folder exists: the recording prompter answers OK
        QCOMPARE(sheet.currentId(), int(app::kCompletionPage));
        // The older contents prove that the pick was followed; the preselected backup would have
        // left the newer ones.
        QCOMPARE(test::ReadWholeFile(JoinPath(qq.Path(), std::to_string(kQQ) + "/msg.db")), older);
        sheet.reject();
    }

private:
    // Needs the account to be signed up already. QCOMPARE returns from this helper only, so the
    // calling test goes on, already marked as failed.
    void LogIn(CWizardSheet& sheet)
    {
        Type(sheet.Page1(), 1016, QString::number(kQQ));
        Type(sheet.Page1(), 1017, kAccountPassword);
        sheet.next();
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
    }

    test::SMailServers m_servers;
    // Declared before m_service and so destroyed after it: the database folder outlives the
    // process object that uses it.
    test::CTempFolder m_data;
    QProcess m_service;
    std::string m_serviceUrl;
};

// Supplies main() with the application object. The class is declared in a .cpp file, so its
// generated moc code has to be included here as well.
QTEST_MAIN(CEndToEndTest)
#include "EndToEndTest.moc"
