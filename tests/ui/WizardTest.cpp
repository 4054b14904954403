// The wizard frame and its pages without servers: buttons per page, account states,
// focus loss, the paths of Next that run nothing or end in an abort, Browse, page 3.
#include "UiTestSupport.h"

#include "app/MainDlg.h"
#include "app/StartupSettings.h"
#include "app/WizardSheet.h"
#include "ui/DataExchange.h"
#include "ui/MailServerDlg.h"
#include "ui/OperationDlg.h"
#include "ui/RecordViewDlg.h"
#include "ui/WizardPage1.h"
#include "ui/WizardPage2.h"
#include "ui/WizardPage3.h"

#include "account/AccountTransport.h"
#include "ops/OperationRunner.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "platform/Settings.h"
#include "tools/ScopedSettings.h"
#include "tools/SilentServer.h"
#include "tools/TempFolder.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <unistd.h>

#include <functional>

using namespace yunxia;
using namespace yunxia::ui;
using app::CWizardSheet;
using test::WhenModal;

namespace {

// A hidden button and a disabled one both count as not shown. isVisible() is also false while the
// sheet itself is hidden, so call show() first.
bool Shown(QWizard& sheet, QWizard::WizardButton which)
{
    QAbstractButton* button = sheet.button(which);
    return button->isVisible() && button->isEnabled();
}

// The start id has to be set before show(), because QWizard goes to its start page when it is
// first shown. QCOMPARE returns only from this helper: after a mismatch the calling test is marked
// failed but runs on.
void OpenAt(CWizardSheet& sheet, int page)
{
    sheet.setStartId(page);
    sheet.show();
    QCOMPARE(sheet.currentId(), page);
}

using test::CSilentServer;

// Answers like the recording prompter but lets the test look around while a message is up.
class CWatchingPrompter final : public IPrompter {
public:
    // m_previous picks up the current prompter in the initialiser list, before SetPrompter
    // replaces it, so the destructor can put it back. A test must therefore let this object go
    // before cleanup() resets m_prompter; a local variable does.
    explicit CWatchingPrompter(std::function<void(const std::string&)> onAsk)
        : m_previous(&CurrentPrompter())
        , m_onAsk(std::move(onAsk))
    {
        SetPrompter(this);
    }
    ~CWatchingPrompter() override { SetPrompter(m_previous); }
    // onAsk runs inside the call, so the code that asked stays blocked until it returns. The text
    // is stored first, so m_texts already holds it when the callback looks around.
    PromptAnswer Ask(const std::string& text, PromptButtons buttons, PromptIcon, const std::string& = {}) override
    {
        m_texts.push_back(text);
        m_onAsk(text);
        return buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
    }
    std::vector<std::string> m_texts;

private:
    IPrompter* m_previous;
    std::function<void(const std::string&)> m_onAsk;
};

} // namespace

class CWizardTest final : public test::CUiTest {
    Q_OBJECT
private slots:
    void init() { YUNXIA_UI_INIT(); }
    void cleanup() { YUNXIA_UI_CLEANUP(); }

    void startUpTakesTheSettingsOrSaysWhichIsMalformed()
    {
        test::CScopedSettings restore;
        const char* tls = "requried";
        // tls is captured by reference, so assigning it below changes what the same lookup
        // answers. Names other than these two come back as nullptr, as getenv() does for an unset
        // variable.
        auto lookup = [&tls](const char* name) -> const char* {
            if (std::string_view(name) == "YUNXIA_MAIL_TLS")
                return tls;
            return std::string_view(name) == "YUNXIA_DEFAULT_SMTP" ? "smtp.example.test" : nullptr;
        };
        QVERIFY(!app::TakeStartupSettings(lookup));
        QCOMPARE(m_prompter->Texts(), (std::vector<std::string> {
            "设置有误，程序无法启动：\nmalformed setting YUNXIA_MAIL_TLS=requried (accepted: required | off)" }));
        QVERIFY(m_prompter->Records()[0].icon == PromptIcon::Error);
        // The lookup also offered smtp.example.test, but one malformed setting rejects the lot:
        // the old default server is still in place.
        QCOMPARE(g_settings.m_strDefaultSmtp, std::string("smtps://smtp.163.com"));

        tls = "off";
        QVERIFY(app::TakeStartupSettings(lookup));
        QCOMPARE(m_prompter->Texts().size(), size_t(1));
        QVERIFY(!g_settings.m_bMailTlsRequired);
        QCOMPARE(g_strSMTPServer, std::string("smtp.example.test"));
    }

    void startUpReadsTheQQFolderAndEndsWithTheWizard()
    {
        test::CTempFolder qq;
        test::CScopedSettings restore;
        g_settings.m_strQQPath = qq.Path();
        app::CMainDlg mainDlg;
        bool checked = false;
        // Run() blocks until the wizard closes, so the checks are queued first and run from its
        // event loop. A failed check leaves only the lambda; checked is set after the last one and
        // so proves that all of them were passed.
        WhenModal<CWizardSheet>([&](CWizardSheet& sheet) {
            // The caption bar is up, the folder already read, the wizard owned by it.
            QVERIFY(mainDlg.isVisible());
            QCOMPARE(mainDlg.windowTitle(), QStringLiteral("云匣－QQ记录网络备份器"));
            QCOMPARE(sheet.parentWidget(), &mainDlg);
            QCOMPARE(g_strQQPath, qq.Path());
            checked = true;
            sheet.reject();
        });
        mainDlg.Run();
        QVERIFY(checked);
        QVERIFY(!mainDlg.isVisible());
    }

    void loginPageOffersOnlyNext()
    {
        CWizardSheet sheet;
        sheet.show();
        QCOMPARE(sheet.windowTitle(), QStringLiteral("云匣－QQ记录网络备份器1.40版 用户登陆"));
        QCOMPARE(sheet.Page1().Control<QLineEdit>(1016)->text(), QStringLiteral("0"));
        QVERIFY(sheet.Page1().Control<QLineEdit>(1017)->text().isEmpty());
        QVERIFY(Shown(sheet, QWizard::NextButton));
        QVERIFY(!Shown(sheet, QWizard::BackButton));
        QVERIFY(!Shown(sheet, QWizard::FinishButton));
        QCOMPARE(sheet.button(QWizard::NextButton)->text(), QStringLiteral("下一步 >"));
        QCOMPARE(sheet.button(QWizard::BackButton)->text(), QStringLiteral("< 上一步"));
        QCOMPARE(sheet.button(QWizard::CancelButton)->text(), QStringLiteral("取消"));
        QCOMPARE(sheet.button(QWizard::HelpButton)->text(), QStringLiteral("帮助"));
        bool labelled = false;
        // The label is looked for by its text, not by an id, and one match is enough; the expected
        // password comes from the settings.
        for (QLabel* label : sheet.Page1().findChildren<QLabel*>())
            labelled = labelled ||
                       label->text() == QStringLiteral("    用户名：1000   密码：") +
                                            QString::fromStdString(g_settings.m_strPublicPassword);
        QVERIFY(labelled);
    }

    void helpAndSiteOpenTheProductPage()
    {
        CWizardSheet sheet;
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QTest::keyClick(&sheet, Qt::Key_F1);
        sheet.button(QWizard::HelpButton)->click();
        sheet.Page1().Control<QPushButton>(1040)->click();
        const std::string page = settings::WebPage(g_settings, "/cn/tarn");
        // One entry each for F1, the Help button and button 1040, in that order; all three lead to
        // the same page, and none of them moves the wizard.
        QCOMPARE(test::OpenedTargets(), (std::vector<std::string> { page, page, page }));
        QCOMPARE(sheet.currentId(), int(app::kLoginPage));
    }

    void numberIsTakenWhenItsFieldLosesFocus()
    {
        CWizardSheet sheet;
        sheet.show();
        // Focus events are sent only in an active window; without this wait setFocus() would
        // merely note the wish and the number field would not lose the focus.
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        auto* number = sheet.Page1().Control<QLineEdit>(1016);
        number->setFocus();
        number->setText(QStringLiteral("123457"));
        // Moving the focus to the password field is the step under test: the number must reach
        // g_uUserQQ without Next being pressed.
        sheet.Page1().Control<QLineEdit>(1017)->setFocus(Qt::TabFocusReason);
        QCOMPARE(g_uUserQQ, 123457u);
        QVERIFY(m_prompter->Texts().empty());
    }

    void loginFailuresKeepThePage_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("service unreachable") << "123457" << false;
        QTest::newRow("unreadable number") << "12345x" << true;
    }
    void loginFailuresKeepThePage()
    {
        QFETCH(QString, number);
        QFETCH(bool, complaint);
        SetAccountBaseUrl(test::UnreachableServiceUrl());
        CWizardSheet sheet;
        sheet.show();
        sheet.Page1().Control<QLineEdit>(1016)->setText(number);
        sheet.Page1().Control<QLineEdit>(1017)->setText(QStringLiteral("pw"));
        sheet.next();
        QCOMPARE(sheet.currentId(), int(app::kLoginPage));
        const auto texts = m_prompter->Texts();
        QCOMPARE(texts.size(), size_t(1));
        // Both rows expect exactly one message: "12345x" must give the invalid number text, the
        // unreachable service some other text.
        QCOMPARE(texts[0] == kInvalidNumberText, complaint);
        QCOMPARE(g_strUserPwd, std::string("pw")); // read before the number either way
    }

    void thePublicAccountGetsTheDefaultServers()
    {
        // The public account stores no servers: after its login the dialog and the run use
        // the default provider's instead of two empty fields.
        test::CTempFolder data;
        const std::string dataHome = g_settings.m_strDataHome;
        g_settings.m_strDataHome = data.Path();
        SetAccountBaseUrl("embedded:");
        CWizardSheet sheet;
        sheet.show();
        sheet.Page1().Control<QLineEdit>(1016)->setText(QStringLiteral("1000"));
        sheet.Page1().Control<QLineEdit>(1017)->setText(QString::fromStdString(g_settings.m_strPublicPassword));
        sheet.next();
        // next() has finished the login by the time it returns, so the data home can go back now.
        // It goes back before the first check, because a failing QCOMPARE returns and would skip
        // it.
        g_settings.m_strDataHome = dataHome;
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
        QCOMPARE(g_strUserState, std::string("pubuser"));
        QString pop3;
        QString smtp;
        // The click below blocks while the dialog is open, so the fields are copied out here and
        // compared afterwards; reject() is then reached whatever they hold.
        WhenModal<CMailServerDlg>([&](CMailServerDlg& dialog) {
            pop3 = dialog.Control<QLineEdit>(1025)->text();
            smtp = dialog.Control<QLineEdit>(1014)->text();
            dialog.reject();
        });
        sheet.Page2().Control<QPushButton>(1012)->click();
        QCOMPARE(pop3, QStringLiteral("pop3s://pop.163.com"));
        QCOMPARE(smtp, QStringLiteral("smtps://smtp.163.com"));
    }

    void accountStateDecidesWhatPage2Allows_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("numberEditable");
        QTest::newRow("public") << "pubuser" << true;
        QTest::newRow("personal") << "reguser" << false;
    }
    void accountStateDecidesWhatPage2Allows()
    {
        QFETCH(QString, state);
        QFETCH(bool, numberEditable);
        // Page 2 fills its controls from these globals, so they are set before the sheet is built.
        g_strUserState = state.toStdString();
        g_uUserQQ = 123457;
        g_strBackMailName = "backup@example.com";
        g_strBackMailPwd = "mailbox";
        g_dwDataSelect = kSelectMsgDb;
        g_strQQPath = "/qq";
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        CWizardPage2& page = sheet.Page2();
        QCOMPARE(sheet.windowTitle(), QStringLiteral("云匣－QQ记录网络备份器 用户资料"));
        QCOMPARE(page.Control<QLineEdit>(1018)->isEnabled(), numberEditable);
        // One flag drives both controls in opposite directions: the public account may type a
        // number but not use button 1014, a personal account the reverse.
        QCOMPARE(page.Control<QPushButton>(1014)->isEnabled(), !numberEditable);
        QCOMPARE(page.Control<QLineEdit>(1018)->text(), QStringLiteral("123457"));
        QCOMPARE(page.Control<QLineEdit>(1005)->text(), QStringLiteral("backup@example.com"));
        QCOMPARE(page.Control<QLineEdit>(1006)->echoMode(), QLineEdit::Password);
        QCOMPARE(page.Control<QLineEdit>(1003)->text(), QStringLiteral("/qq"));
        QVERIFY(!page.Control<QAbstractButton>(1021)->isChecked());
        QVERIFY(page.Control<QAbstractButton>(1023)->isChecked());
        QVERIFY(page.Control<QRadioButton>(1019)->isChecked());
        QVERIFY(Shown(sheet, QWizard::NextButton));
        QVERIFY(!sheet.button(QWizard::FinishButton)->isVisible());
    }

    void escapeInTheOperationDialogIsAnAbort()
    {
        g_strUserState = "reguser";
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        // Nothing selected: the job itself would succeed at once, but Escape comes before
        // the first poll.
        WhenModal<COperationDlg>([](COperationDlg& dialog) { test::PressKey(dialog, Qt::Key_Escape); });
        sheet.next();
        // next() returns only after the dialog has closed, so the list is complete here: an abort
        // gives this one text, with no failure message on top.
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "这次操作被您强行中止！" });
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
    }

    void abortStopsTheWorkerBeforeItsMessage()
    {
        test::CTempFolder qq;
        QVERIFY(MakeFolder(JoinPath(qq.Path(), "123457")));
        qq.WriteFile("123457/msg.db", "records");
        CSilentServer server;
        g_strUserState = "reguser";
        g_uUserQQ = 123457;
        g_strQQPath = qq.Path();
        g_strBackMailName = "me@yunxia.test";
        g_dwDataSelect = kSelectMsgDb;
        g_strSMTPServer = server.Address();
        // While the user reads the abort message the worker must already have let go of
        // the server, not go on sending.
        bool stoppedBeforeMessage = false;
        // Ask() waits in this callback, so a close seen here happened before the message was
        // answered. The server is declared earlier and so outlives the prompter whose callback
        // refers to it.
        CWatchingPrompter prompter([&](const std::string& text) {
            if (text == "这次操作被您强行中止！")
                stoppedBeforeMessage = server.WaitClientClosed(5000);
        });
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        WhenModal<COperationDlg>([&](COperationDlg& dialog) {
            // The click must not come before the worker has connected, or there would be no
            // connection to let go of. If Accept fails, the lambda returns early and WhenModal
            // rejects the dialog, which lets next() return.
            QVERIFY(server.Accept(10000)); // the worker now waits for the greeting
            dialog.Control<QPushButton>(1)->click();
        });
        sheet.next();
        QCOMPARE(prompter.m_texts, std::vector<std::string> { "这次操作被您强行中止！" });
        QVERIFY(stoppedBeforeMessage);
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
    }

    void unreachableMailServerFailsAndThePageStaysUsable_data()
    {
        QTest::addColumn<int>("direction");
        QTest::newRow("backup, SMTP") << 0;
        QTest::newRow("restore, POP3") << 1;
    }
    void unreachableMailServerFailsAndThePageStaysUsable()
    {
        QFETCH(int, direction);
        test::CTempFolder qq;
        QVERIFY(MakeFolder(JoinPath(qq.Path(), "123457")));
        qq.WriteFile("123457/msg.db", "records");
        g_strUserState = "reguser";
        g_uUserQQ = 123457;
        g_strQQPath = qq.Path();
        g_strBackMailName = "me@yunxia.test";
        g_dwDataSelect = kSelectMsgDb;
        // Both servers get the same dead port; the radio button alone decides which one is
        // contacted: 1019 backs up through SMTP, 1020 restores through POP3.
        g_strSMTPServer = g_strPOP3Server = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        CWizardPage2& page = sheet.Page2();
        page.Control<QRadioButton>(direction == 0 ? 1019 : 1020)->setChecked(true);
        sheet.next();
        const auto texts = m_prompter->Texts();
        QVERIFY(!texts.empty());
        // Only the last text is compared, because the restore row first asks whether to overwrite
        // the existing folder 123457.
        QCOMPARE(texts.back(), std::string("操作失败！"));
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
        const std::string log = page.Runner().Report().CopyLog();
        // find() gives npos for a missing text, and npos is never less than another position, so
        // this fails when no failure was logged as well as when it comes after the end marker.
        QVERIFY(log.find("失败！") < log.find(kLogEndMarker));
        // Matters for the restore row: a failed download must leave the local records as they
        // were.
        QCOMPARE(test::ReadWholeFile(JoinPath(qq.Path(), "123457/msg.db")), std::string("records"));

        // Still usable: another run starts and ends (nothing selected is no success either).
        page.Control<QRadioButton>(1019)->setChecked(true);
        // 1023 was the only kind selected, so nothing is left to back up. With 1019 chosen there
        // is no overwrite question either, which is why exactly one more text is expected.
        page.Control<QAbstractButton>(1023)->setChecked(false);
        const size_t told = m_prompter->Texts().size();
        sheet.next();
        QCOMPARE(m_prompter->Texts().size(), told + 1);
        QCOMPARE(m_prompter->Texts().back(), std::string("操作失败！"));
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
        QVERIFY(HasEndMarker(page.Runner().Report().CopyLog()));
    }

    void restoreIntoAnExistingFolderAnsweredCancelRunsNothing()
    {
        test::CTempFolder qq;
        g_strUserState = "reguser";
        g_uUserQQ = 123457;
        g_strQQPath = qq.Path();
        QVERIFY(MakeFolder(JoinPath(qq.Path(), "123457")));
        const std::string data = qq.WriteFile("123457/msg.db", "old records");
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        sheet.Page2().Control<QRadioButton>(1020)->setChecked(true);
        // Typed into the folder field: a view only, never used.
        sheet.Page2().Control<QLineEdit>(1003)->setText(QStringLiteral("/elsewhere"));
        // The answer has to wait in the queue before next(), which asks the question and takes the
        // answer inside the call.
        m_prompter->QueueAnswer(PromptAnswer::Cancel);
        sheet.next();
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "文件夹已经存在，是否覆盖已有的信息？" });
        QCOMPARE(m_prompter->Records()[0].buttons, PromptButtons::OkCancel);
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
        QVERIFY(sheet.Page2().Runner().Report().CopyLog().empty()); // no operation started
        QCOMPARE(test::ReadWholeFile(data), std::string("old records"));
        QCOMPARE(g_strQQPath, qq.Path());
        QCOMPARE(g_bUpload, 0);
    }

    void unreadableNumberOnPage2RunsNothing()
    {
        // Of the two account states only the public one leaves field 1018 editable, so a bad
        // number can be typed only there.
        g_strUserState = "pubuser";
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        sheet.Page2().Control<QLineEdit>(1018)->setText(QStringLiteral("abc"));
        sheet.next();
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { kInvalidNumberText });
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
        // An empty log shows that the runner was never started: a run, even of nothing, leaves an
        // end marker.
        QVERIFY(sheet.Page2().Runner().Report().CopyLog().empty());
    }

    void browseTakesTheFolderOfTheChosenFile()
    {
        test::CTempFolder qq;
        const std::string exe = qq.WriteFile("qq2000b.exe", "MZ");
        g_strQQPath = "/old";
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        // Cancel changes nothing; a chosen file gives its folder, without a trailing separator.
        WhenModal<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
        sheet.Page2().Control<QPushButton>(1013)->click();
        QCOMPARE(g_strQQPath, std::string("/old"));
        WhenModal<QFileDialog>([&](QFileDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("定位QQ文件夹"));
            QCOMPARE(dialog.nameFilters(), QStringList { QStringLiteral("选择QQ运行文件 (*.exe)") });
            // Typed as the user would: selectFile() leaves the name field alone once it has
            // the focus, and the dialog would then stay open on the folder.
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Only Qt's own file dialog has this child; with a native dialog the pointer would be
            // null, and the check stops before it is used.
            QVERIFY(name != nullptr);
            name->setText(QString::fromStdString(exe));
            // accept() is protected in QFileDialog but public in QDialog. The call through the
            // base is virtual and still runs the file dialog's own version, which looks at the
            // typed name.
            static_cast<QDialog&>(dialog).accept();
            QVERIFY(!dialog.isVisible());
        });
        sheet.Page2().Control<QPushButton>(1013)->click();
        // Only the folder part is kept: a choice of /tmp/x/qq2000b.exe would store /tmp/x, both in
        // the session and in the page's field.
        QCOMPARE(g_strQQPath, qq.Path());
        QCOMPARE(sheet.Page2().Control<QLineEdit>(1003)->text(), QString::fromStdString(qq.Path()));
    }

    void completionPageOffersOnlyStartQQ()
    {
        // The record viewer shows the log of the run page 2 started last: one of nothing.
        g_strBackMailName = "a@b.c";
        g_dwDataSelect = 0;
        CWizardSheet sheet;
        // Uses the runner directly, with no operation dialog. Wait() has to come before page 3
        // shows the log, so that the log already holds its end line.
        sheet.Page2().Runner().Start();
        sheet.Page2().Runner().Wait();
        OpenAt(sheet, app::kCompletionPage);
        QCOMPARE(sheet.windowTitle(), QStringLiteral("云匣－QQ记录网络备份器"));
        QVERIFY(Shown(sheet, QWizard::FinishButton));
        QCOMPARE(sheet.button(QWizard::FinishButton)->text(), QStringLiteral("启动QQ"));
        QVERIFY(!sheet.button(QWizard::BackButton)->isVisible());
        QVERIFY(!sheet.button(QWizard::NextButton)->isVisible());

        CWizardPage3& page = sheet.Page3();
        QStringList shown;
        // Two rounds show that viewing the log does not use it up: both must give the same text.
        for (int round = 0; round < 2; ++round) {
            WhenModal<CRecordViewDlg>([&](CRecordViewDlg& dialog) {
                shown << dialog.Control<QPlainTextEdit>(1039)->toPlainText();
                dialog.Control<QPushButton>(1)->click();
            });
            page.Control<QPushButton>(1043)->click();
        }
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0], shown[1]);
        QVERIFY(shown[0].endsWith(QStringLiteral("本次操作结束========================")));
        QVERIFY(shown[0].contains(QStringLiteral("QQ资料上传到 ：  a@b.c")));

        page.Control<QPushButton>(1040)->click();
        page.Control<QPushButton>(1041)->click();
        page.Control<QPushButton>(1044)->click();
        // With no QQ folder known, the client is looked for at the root.
        sheet.button(QWizard::FinishButton)->click();
        // Oldest first, so the list follows the clicks: 1040 the web page, 1041 the support mail,
        // 1044 the download host, and the Finish button the client.
        QCOMPARE(test::OpenedTargets(), (std::vector<std::string> { settings::WebPage(g_settings, "/cn"),
                                            "mailto:" + g_settings.m_strSupportMail,
                                            "http://" + g_settings.m_strDownloadHost, "/qq2000b.exe" }));
        QVERIFY(!sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
    }

    void webAddressShowsOnlyWhenAHostIsSet_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none set: the placeholder") << QByteArray() << false;
        QTest::newRow("set") << QByteArrayLiteral("www.qinghe.org.cn") << true;
    }
    void webAddressShowsOnlyWhenAHostIsSet()
    {
        QFETCH(QByteArray, host);
        QFETCH(bool, shown);
        // The host is read while the sheet is built and opened, so the setting is changed before
        // that and restored right after, ahead of the checks that may return early.
        const std::string before = g_settings.m_strWebHost;
        if (!host.isEmpty())
            g_settings.m_strWebHost = host.toStdString();
        CWizardSheet sheet;
        OpenAt(sheet, app::kCompletionPage);
        g_settings.m_strWebHost = before;
        QLabel* address = nullptr;
        // findChildren() also returns hidden labels, so the address label is found in both rows
        // and only its visibility differs.
        for (QLabel* label : sheet.Page3().findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("    网址：")))
                address = label;
        QVERIFY(address != nullptr);
        QCOMPARE(address->isVisible(), shown);
        if (shown)
            QCOMPARE(address->text(), QStringLiteral("    网址：http://www.qinghe.org.cn"));
    }

    void clearRecordsOnBothPagesAsksFirst()
    {
        test::CTempFolder qq;
        g_strQQPath = qq.Path();
        g_uUserQQ = 123457;
        QVERIFY(MakeFolder(JoinPath(qq.Path(), "123457")));
        const std::string data = qq.WriteFile("123457/msg.db", "records");
        CWizardSheet sheet;
        OpenAt(sheet, app::kSettingsPage);
        // With No the file must survive, and no second message may follow the question.
        m_prompter->QueueAnswer(PromptAnswer::No);
        sheet.Page2().Control<QPushButton>(1017)->click();
        QVERIFY(IsFile(data));
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "您真的要删除123457在本机的所有QQ信息吗？" });

        CWizardSheet last;
        OpenAt(last, app::kCompletionPage);
        // Drops the question recorded on page 2; otherwise it would stand first in the list
        // compared below.
        m_prompter->Clear();
        m_prompter->QueueAnswer(PromptAnswer::Yes);
        last.Page3().Control<QPushButton>(1045)->click();
        QVERIFY(!IsFile(data));
        QCOMPARE(m_prompter->Texts(),
            (std::vector<std::string> { "您真的要删除123457在本机的所有QQ信息吗？", "已经成功删除。" }));
    }
};

// Supplies a main() that creates the QApplication, which widgets need and which WhenModal uses as
// the parent of its timer. The moc output is included below because the Q_OBJECT class is defined
// in this .cpp.
QTEST_MAIN(CWizardTest)
#include "WizardTest.moc"
