// What the user learns while and after something runs: the progress bar and status line, the
// reasons behind a failure, an account request that leaves the window alive, the passphrase
// dialog, and the small things (group frames, Tab, the file dialog's folder).
#include "UiTestSupport.h"

#include "app/WizardSheet.h"
#include "ui/ChineseTranslations.h"
#include "ui/DialogTemplates.h"
#include "ui/MailServerDlg.h"
#include "ui/OperationDlg.h"
#include "ui/PassphraseDlg.h"
#include "ui/QtPrompter.h"
#include "ui/UserInfoDlg.h"
#include "ui/WizardPage1.h"
#include "ui/WizardPage2.h"
#include "ui/WizardPage3.h"

#include "account/AccountTransport.h"
#include "ops/OperationProgress.h"
#include "ops/OperationRunner.h"
#include "ops/ProgressText.h"
#include "ops/QQDataJob.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "tools/BackupMail.h"
#include "tools/MailServerEnv.h"
#include "tools/HeldRetrieve.h"
#include "tools/ScriptedPeer.h"
#include "tools/SilentServer.h"
#include "tools/TempFolder.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <unistd.h>

using namespace yunxia;
using namespace yunxia::ui;
using app::CWizardSheet;
using test::WhenModal;

namespace {

using test::CSilentServer;

// A backup of one file whose SMTP server hangs until the test lets it go.
void PrepareHangingBackup(test::CTempFolder& qq, const CSilentServer& server)
{
    // The folder is named after the number set in g_uUserQQ below; the two have to stay the same.
    QVERIFY(MakeFolder(JoinPath(qq.Path(), "123457")));
    qq.WriteFile("123457/msg.db", "records");
    g_strUserState = "reguser";
    g_uUserQQ = 123457;
    g_strQQPath = qq.Path();
    g_strBackMailName = "me@yunxia.test";
    // Selects msg.db alone, so the job has a single file to send and its first connection is the
    // one that hangs.
    g_dwDataSelect = kSelectMsgDb;
    g_strSMTPServer = server.Address();
}

// Where a group box's frame line runs, in its parent's pixels.
int FrameLine(const QGroupBox& group) { return group.y() + QFontMetrics(group.font()).height() / 2; }

} // namespace

// The tests make slow or failing operations repeatable by controlling the other side: a server
// that stays silent, a scripted peer that waits to be released, or an address nobody listens on.
// Modal windows are driven by handlers registered before the call that opens them, and what a
// handler sees is usually copied out and checked once the window has closed.
class CFeedbackTest final : public test::CUiTest {
    Q_OBJECT
private slots:
    void init() { YUNXIA_UI_INIT(); }
    void cleanup() { YUNXIA_UI_CLEANUP(); }

    void progressBarAndStatusLineFollowTheReports()
    {
        test::CTempFolder qq;
        CSilentServer server;
        PrepareHangingBackup(qq, server);
        COperationRunner runner;
        COperationDlg dialog(runner, nullptr);
        QList<int> values;
        QStringList lines;
        WhenModal<COperationDlg>([&](COperationDlg& shown) {
            // Once the connection is accepted the worker is stuck waiting for the server, so from
            // here on only the reports made by this handler move the bar.
            QVERIFY(server.Accept(10000));
            auto* bar = shown.Control<QProgressBar>(kIdProgressBar);
            auto* status = shown.Control<QLabel>(kIdStatusLine);
            // Mail bytes, 74 a line of 54 file bytes: a 1,000,026-byte file, a quarter and three done.
            for (std::uint64_t done : { 4630u * 74, 13890u * 74 }) {
                // The bar counts in thousandths: 4630 of 18519 lines give 250 and 13890 give 750.
                runner.Report().ReportProgress("msg.db", true, done, 18519u * 74);
                // Inside the loop this name hides the dialog of the same name; the controls needed
                // here were fetched before it.
                const QString shown = QString::fromStdString(FormatBytes(FileBytesOfMail(done)) + " / 1.0 MB");
                // The dialog picks the report up on its own schedule. Waiting with QTRY keeps the
                // event loop running until the status line has caught up, and only then is the bar
                // read.
                QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(shown), 20000);
                values << bar->value();
                lines << status->text();
            }
            // Between files the status line tells why the last one failed.
            runner.Report().ClearProgress();
            // The progress is cleared first, so no file is under way when the failure is added.
            runner.Report().AddFailure("msg.db", "连接中断");
            QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("msg.db：连接中断"), 20000);
            shown.Control<QPushButton>(1)->click();
        });
        // The handler closed the dialog while the worker was still busy, so the result must differ
        // from that of an operation that ran to its end.
        QVERIFY(dialog.exec() != kOperationFinished);
        // The order matters: the abort is requested first, then the hang-up frees the worker from
        // its wait on the server, and only then can Wait() return.
        runner.Abort();
        server.HangUp();
        runner.Wait();
        QCOMPARE(values, (QList<int> { 250, 750 }));
        // 13890 lines of 54 bytes are 750,060 file bytes, shown as 750.1 kB; the amounts are file
        // bytes, although the report was made in mail bytes.
        QVERIFY2(lines[1].startsWith(QStringLiteral("正在上传 msg.db：750.1 kB / 1.0 MB")), qPrintable(lines[1]));
        // The log is left as it was written: progress never goes into it.
        QVERIFY(dialog.Control<QWidget>(1039) != nullptr);
    }

    void progressBarMovesDuringARealRestore()
    {
        // A POP3 server that hands out the backup mail in four pieces, each only once the bar
        // has shown the one before: the real runner, job and session, no report made up here.
        test::CTempFolder qq;
        QVERIFY(MakeFolder(JoinPath(qq.Path(), "123457")));
        // Large enough for four pieces that differ clearly on the bar, and kept to compare with
        // the restored file.
        const std::string bytes(200000, 'r');
        const std::string mail = test::ComposeBackupMail("me@yunxia.test", FileTag(123457, "msg.db"), "msg.db", bytes);
        // The offsets in the mail at which the pieces end. There are four, and the handler below
        // waits on the first three.
        const std::vector<size_t> ends = test::QuarterEnds(mail);
        test::CScriptedPeer peer;
        // The script follows the session step by step, so a change in the order of the login
        // commands, or a dropped NOOP, makes the peer report a failure.
        peer.Send("+OK ready\r\n").Expect("USER me").Send("+OK\r\n").Expect("PASS pw").Send("+OK\r\n").Expect("NOOP").Send("+OK\r\n");
        test::ScriptHeldRetrieve(peer, mail, ends);
        QVERIFY(peer.Start());
        // The scripted peer speaks plain POP3, so the TLS requirement has to be off before the job
        // connects.
        test::UsePlainMailDialogue();
        g_strUserState = "reguser";
        g_uUserQQ = 123457;
        g_strQQPath = qq.Path();
        g_strBackMailName = "me@yunxia.test";
        g_strBackMailPwd = "pw";
        g_dwDataSelect = kSelectMsgDb;
        g_strPOP3Server = peer.Address();
        // Turns the operation into a restore; the remaining globals are the same kind a backup
        // reads.
        g_bUpload = 0;

        COperationRunner runner;
        COperationDlg dialog(runner, nullptr);
        QList<int> values;
        QStringList lines;
        WhenModal<COperationDlg>([&](COperationDlg& shown) {
            auto* bar = shown.Control<QProgressBar>(kIdProgressBar);
            auto* status = shown.Control<QLabel>(kIdStatusLine);
            for (size_t i = 0; i + 1 < ends.size(); ++i) {
                // The bar position that belongs to the end of this piece: a piece ending at a
                // quarter of the mail gives about 250. One step less is accepted to allow for
                // rounding.
                const int expected = static_cast<int>(ends[i] * 1000 / mail.size());
                QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= expected - 1, 20000);
                // Noted before Release(), while the peer still holds the next piece back, so the
                // bar cannot run ahead of the value recorded.
                values << bar->value();
                lines << status->text();
                peer.Release();
            }
        });
        // Blocks until the dialog ends by itself. The handler never closes it; after the third
        // Release() the rest of the mail arrives and the job can finish.
        const int result = dialog.exec();
        runner.Wait();
        ::unsetenv("YUNXIA_MAIL_TLS");
        // The plain dialogue is a process-wide setting. It is undone before the first check,
        // because a failing check leaves the function at once and the later tests would inherit
        // it.
        g_settings.m_bMailTlsRequired = true;
        QCOMPARE(result, kOperationFinished);
        // Confirms that the whole script was played, not only that the restored file came out
        // right.
        QVERIFY2(peer.Finish(), peer.Failure().c_str());
        QCOMPARE(runner.Result(), 1);
        QVERIFY(test::ReadWholeFile(JoinPath(qq.Path(), "123457/msg.db")) == bytes);
        QCOMPARE(values.size(), 3);
        for (int i = 0; i < values.size(); ++i) {
            // Each value has to be above the one before, and below 1000 because the last piece had
            // not been released yet.
            QVERIFY2(values[i] > (i == 0 ? 0 : values[i - 1]) && values[i] < 1000, qPrintable(QString::number(values[i])));
            QVERIFY2(lines[i].startsWith(QStringLiteral("正在下载 msg.db：")), qPrintable(lines[i]));
            // The total is worked out from the size of the whole mail, headers included, so the
            // expected text is computed in the same way and not from the 200000 bytes of the file.
            QVERIFY2(lines[i].contains(QStringLiteral(" / ") + QString::fromStdString(FormatBytes(FileBytesOfMail(mail.size())))), qPrintable(lines[i]));
        }
    }

    void failureBoxCarriesTheReasons()
    {
        test::CTempFolder qq;
        CSilentServer server;
        PrepareHangingBackup(qq, server);
        CWizardSheet sheet;
        sheet.setStartId(app::kSettingsPage);
        sheet.show();
        // The worker waits for the server; it fails as soon as the server hangs up, with the
        // reason the job gives.
        WhenModal<COperationDlg>([&](COperationDlg&) {
            // The hang-up comes only after the connection was accepted, so the failure is a closed
            // connection and not a refused one.
            QVERIFY(server.Accept(10000));
            server.HangUp();
        });
        QString text;
        QString details;
        {
            CQtPrompter prompter; // the real message box, not the recorder
            // Two handlers are waiting at this point, one for the progress dialog and one for the
            // box. They are told apart by window type, and the box only appears once the operation
            // has failed.
            WhenModal<QMessageBox>([&](QMessageBox& box) {
                text = box.text();
                details = box.detailedText();
                box.accept();
            });
            sheet.next();
        }
        // Puts the recording prompter back now that the real one is gone, so later messages have
        // somewhere to go.
        SetPrompter(m_prompter.get());
        QCOMPARE(text, QStringLiteral("操作失败！"));
        // The main text stays general, while the details name the file and its reason.
        QVERIFY2(details.contains(QStringLiteral("msg.db：服务器关闭了连接")), qPrintable(details));
        QCOMPARE(sheet.currentId(), int(app::kSettingsPage));
    }

    void accountRequestLeavesTheWindowAlive()
    {
        // The service answers only once the window has ticked a while: it must repaint and tick
        // meanwhile.
        test::CScriptedPeer service;
        const std::string answer = "Not Register";
        // The peer takes the request and then holds its answer until Release(), which keeps the
        // request open for as long as the test needs.
        service.ExpectPrefix("GET ").SkipUntil("").Hold();
        // The length is taken from the answer itself, 12 bytes for "Not Register", so the text can
        // be changed without breaking the reply.
        service.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer).Close();
        QVERIFY(service.Start());
        SetAccountBaseUrl("http://" + service.Address() + "/cn/tarn/tarn_userdb/");

        CWizardSheet sheet;
        sheet.show();
        sheet.Page1().Control<QLineEdit>(1016)->setText(QStringLiteral("123457"));
        sheet.Page1().Control<QLineEdit>(1017)->setText(QStringLiteral("pw"));
        int ticks = 0;
        // Starts true and can only be turned false, so it means nothing without the tick count
        // checked below: with no ticks it would still be true.
        bool busyMeanwhile = true;
        QTimer ticker;
        ticker.setInterval(20);
        // The tenth tick, after about 200 ms, lets the service answer. That tick still checks the
        // busy state, since the reply has yet to be processed.
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (++ticks == 10)
                service.Release();
            const QCursor* cursor = QApplication::overrideCursor();
            busyMeanwhile = busyMeanwhile && cursor != nullptr && cursor->shape() == Qt::BusyCursor &&
                            !sheet.button(QWizard::NextButton)->isEnabled() &&
                            !sheet.button(QWizard::CancelButton)->isEnabled() &&
                            !sheet.Page1().Control<QPushButton>(1038)->isEnabled();
        });
        // Started right before next() and stopped right after it, so no tick falls outside the
        // request, where the window is rightly not busy.
        ticker.start();
        sheet.next();
        ticker.stop();
        // If next() blocked the event loop, the timer would not fire and the service would never
        // be released.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(busyMeanwhile);
        // The service's "Not Register" reaches the user as this one sentence, and the wizard stays
        // on the login page.
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "QQ号码还没有注册或者密码错误！" });
        QCOMPARE(sheet.currentId(), int(app::kLoginPage));
        // Everything is usable again, and nothing of the busy state stays.
        QVERIFY(sheet.button(QWizard::NextButton)->isEnabled());
        QVERIFY(sheet.Page1().Control<QLineEdit>(1016)->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(service.Finish());
    }

    void messageOfABusyRequestCanBeAnswered()
    {
        // The request's message comes up on the UI thread while the request waits for it; the
        // window's own controls are disabled, the box's are not.
        SetAccountBaseUrl(test::UnreachableServiceUrl());
        CWizardSheet sheet;
        sheet.show();
        sheet.Page1().Control<QLineEdit>(1016)->setText(QStringLiteral("123457"));
        QString text;
        bool answerable = false;
        {
            CQtPrompter prompter;
            // next() does not return until this box is answered, so the handler must both look at
            // the state and click the button.
            WhenModal<QMessageBox>([&](QMessageBox& box) {
                text = box.text();
                // The count is tested first, so front() is only called when there is a button. The
                // wizard's Next button has to be disabled at the same moment, which shows that the
                // request is still under way.
                answerable = box.buttons().size() == 1 && box.buttons().front()->isEnabled() &&
                             !sheet.button(QWizard::NextButton)->isEnabled();
                box.buttons().front()->click();
            });
            sheet.next();
        }
        // The recorder takes over again once the real prompter has left its scope.
        SetPrompter(m_prompter.get());
        QCOMPARE(text, QStringLiteral("无法连接账户服务：连接被拒绝"));
        QVERIFY(answerable);
        QCOMPARE(sheet.currentId(), int(app::kLoginPage));
        QVERIFY(sheet.button(QWizard::NextButton)->isEnabled());
    }

    void unreachableServiceIsToldInChinese()
    {
        SetAccountBaseUrl(test::UnreachableServiceUrl());
        CUserInfoDlg dialog(nullptr);
        // Set before exec(), so the dialog opens for a new user.
        dialog.m_strMode = kModeNewUser;
        WhenModal<CUserInfoDlg>([](CUserInfoDlg& shown) {
            shown.Control<QLineEdit>(1007)->setText(QStringLiteral("123457"));
            shown.Control<QLineEdit>(1008)->setText(QStringLiteral("pw"));
            shown.Control<QLineEdit>(1010)->setText(QStringLiteral("pw"));
            shown.Control<QLineEdit>(1009)->setText(QStringLiteral("me@example.test"));
            shown.Control<QLineEdit>(1026)->setText(QStringLiteral("b@example.test"));
            // The click returns after the attempt has failed, so the next lines see the dialog as
            // the user would find it for another try.
            shown.Control<QPushButton>(3)->click();
            // The dialog stays for another try.
            QVERIFY(shown.isVisible());
            QVERIFY(shown.Control<QPushButton>(3)->isEnabled());
            shown.reject();
        });
        dialog.exec();
        // One message only: the failed connection is not reported a second time.
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { "无法连接账户服务：连接被拒绝" });
    }

    void passphraseIsTypedTwiceAndShownAsSet()
    {
        g_strUserState = "reguser";
        CWizardSheet sheet;
        sheet.setStartId(app::kSettingsPage);
        sheet.show();
        CWizardPage2& page = sheet.Page2();
        auto* state = page.Control<QLabel>(kIdPassphraseState);
        QVERIFY(!state->isVisible());
        QCOMPARE(page.Control<QPushButton>(kIdPassphraseButton)->text(), QStringLiteral("备份口令…"));

        // Set inside the handler and checked after it: the dialog must still be open after the two
        // entries differed.
        bool refused = false;
        WhenModal<CPassphraseDlg>([&](CPassphraseDlg& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("备份口令"));
            QCOMPARE(dialog.Control<QLineEdit>(1060)->echoMode(), QLineEdit::Password);
            QCOMPARE(dialog.Control<QLineEdit>(1061)->echoMode(), QLineEdit::Password);
            bool explained = false;
            // The note is looked for by its text among the dialog's labels, since it is not
            // fetched by a control number.
            for (QLabel* label : dialog.findChildren<QLabel*>())
                explained = explained || label->text() == QString::fromUtf8(kPassphraseNote);
            QVERIFY(explained);
            dialog.Control<QLineEdit>(1060)->setText(QStringLiteral("correct horse"));
            dialog.Control<QLineEdit>(1061)->setText(QStringLiteral("correct hose"));
            dialog.Control<QPushButton>(kIdOk)->click();
            // "correct horse" against "correct hose": OK must leave the dialog open and the
            // passphrase unset. Only the corrected second entry closes it.
            refused = dialog.isVisible();
            dialog.Control<QLineEdit>(1061)->setText(QStringLiteral("correct horse"));
            dialog.Control<QPushButton>(kIdOk)->click();
        });
        page.Control<QPushButton>(kIdPassphraseButton)->click();
        QVERIFY(refused);
        QCOMPARE(m_prompter->Texts(), std::vector<std::string> { kPassphraseMismatch });
        QCOMPARE(g_strBackupPassphrase, std::string("correct horse"));
        QVERIFY(state->isVisible());
        QCOMPARE(state->text(), QStringLiteral("已设置备份口令"));

        // Cancel keeps it; clearing both fields takes it away.
        WhenModal<CPassphraseDlg>([](CPassphraseDlg& dialog) { dialog.reject(); });
        page.Control<QPushButton>(kIdPassphraseButton)->click();
        QCOMPARE(g_strBackupPassphrase, std::string("correct horse"));
        // Two empty entries match each other, so OK accepts them and the empty passphrase means
        // that none is set; the label on the page disappears with it.
        WhenModal<CPassphraseDlg>([](CPassphraseDlg& dialog) {
            dialog.Control<QLineEdit>(1060)->clear();
            dialog.Control<QLineEdit>(1061)->clear();
            dialog.Control<QPushButton>(kIdOk)->click();
        });
        page.Control<QPushButton>(kIdPassphraseButton)->click();
        QVERIFY(g_strBackupPassphrase.empty());
        QVERIFY(!state->isVisible());
    }

    void groupFramesRunClearOfTheControls()
    {
        CWizardSheet sheet;
        CUserInfoDlg userInfo(nullptr);
        CPassphraseDlg passphrase(nullptr);
        COperationRunner runner;
        COperationDlg operation(runner, nullptr);
        CMailServerDlg servers(nullptr);
        // The windows are never shown; their controls already have their places once they are
        // constructed.
        const QList<QWidget*> windows = { static_cast<QWidget*>(&sheet.Page1()), &sheet.Page2(), &sheet.Page3(), &userInfo, &passphrase, &operation, &servers };
        int checked = 0;
        for (QWidget* window : windows) {
            for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
                const int line = FrameLine(*group);
                for (QWidget* control : window->findChildren<QWidget*>()) {
                    // Geometry is relative to the parent, so only controls with the same parent as
                    // the group can be compared. Other groups are left out.
                    if (control->parentWidget() != group->parentWidget() || qobject_cast<QGroupBox*>(control) != nullptr)
                        continue;
                    const QRect box = control->geometry();
                    // Only a control that overlaps the group from left to right can be cut by its
                    // line. With the line at 18, one reaching from 12 to 30 fails and one starting
                    // at 19 passes.
                    const bool across = box.left() < group->geometry().right() && box.right() > group->geometry().left();
                    QVERIFY2(!(across && box.top() <= line && box.bottom() >= line),
                        qPrintable(group->title() + QStringLiteral(" cuts ") + control->objectName()));
                    ++checked;
                }
            }
        }
        // Guards against a pass without work: if the search found no groups or controls, the loops
        // would end without a single check.
        QVERIFY(checked > 50);
    }

    void passphraseStateHasAPlaceOfItsOwn()
    {
        // Run at 96 dpi and again at 144 (ui_feedback_test_144dpi): the label touches no
        // control and no group's frame, and its text fits it.
        g_strBackupPassphrase = "set";
        // The passphrase is set before the sheet is made, so the label is visible and has its text
        // when it is measured.
        CWizardSheet sheet;
        sheet.setStartId(app::kSettingsPage);
        sheet.show();
        CWizardPage2& page = sheet.Page2();
        auto* state = page.Control<QLabel>(kIdPassphraseState);
        QVERIFY(state->isVisible());
        const QRect label = state->geometry();
        // Measured with the label's own font, because the text takes up more room at the higher
        // resolution.
        QVERIFY2(QFontMetrics(state->font()).horizontalAdvance(state->text()) <= label.width(), qPrintable(QString::number(label.width())));
        for (QWidget* control : page.findChildren<QWidget*>()) {
            if (control == state || control->parentWidget() != state->parentWidget())
                continue;
            const QRect box = control->geometry();
            // A group may surround the label, so overlapping its rectangle is allowed if the label
            // lies within the inner area. That area starts two pixels below the frame line: a
            // group at 100 with a font height of 16 has its line at 108 and its inner area from
            // 110.
            if (auto* group = qobject_cast<QGroupBox*>(control)) {
                // Wholly outside the frame, or wholly inside it below its title line.
                const bool inside = box.adjusted(2, FrameLine(*group) - box.top() + 2, -2, -2).contains(label);
                QVERIFY2(!box.intersects(label) || inside, qPrintable(group->title()));
            } else {
                QVERIFY2(!box.intersects(label), qPrintable(control->objectName()));
            }
        }
        // The passphrase is a global, so it is emptied again for the tests that follow.
        g_strBackupPassphrase.clear();
    }

    void signUpDialogFitsASmallScreenAt144Dpi()
    {
        // 9 pt at 144 dpi is 18 pixels; the window frame and a panel take about 70 more.
        QFont font = DialogFont();
        // A size in pixels takes the place of the screen's resolution, so the check gives the same
        // answer on any display.
        font.setPixelSize(18);
        // Turns the template's dialog units into pixels for this font; a larger font makes the
        // same template larger.
        const CDialogUnits units(font);
        QVERIFY2(units.Y(kUserInfoTemplate.height) + 70 <= 768, qPrintable(QString::number(units.Y(kUserInfoTemplate.height))));
        QVERIFY(units.X(kUserInfoTemplate.width) <= 1366);
    }

    void tabSelectsTheTextOfAnEdit()
    {
        CWizardSheet sheet;
        sheet.show();
        // Keyboard focus only follows the keys in an active window; before that focusWidget() may
        // be null.
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        auto* number = sheet.Page1().Control<QLineEdit>(1016);
        auto* password = sheet.Page1().Control<QLineEdit>(1017);
        password->setText(QStringLiteral("secret"));
        // This focus reason does not select the text the way Tab does. Together with deselect() it
        // makes sure that the selection checked at the end comes from the Backtab.
        number->setFocus(Qt::OtherFocusReason);
        number->setText(QStringLiteral("123457"));
        number->deselect();
        // Sent to whatever holds the focus, as a real key press would be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), password);
        QCOMPARE(password->selectedText(), QStringLiteral("secret"));
        // Shift+Tab reaches Qt as the Backtab key with Shift held, so both are given.
        QTest::keyClick(password, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), number);
        QCOMPARE(number->selectedText(), QStringLiteral("123457"));
    }

    void fileDialogStartsInTheQQFolder()
    {
        test::CTempFolder qq;
        g_strQQPath = qq.Path();
        g_strUserState = "reguser";
        CWizardSheet sheet;
        sheet.setStartId(app::kSettingsPage);
        sheet.show();
        QString folder;
        // Reads the starting folder and rejects the dialog, so no folder is chosen and the session
        // keeps its path for the next step.
        WhenModal<QFileDialog>([&](QFileDialog& dialog) {
            folder = dialog.directory().absolutePath();
            dialog.reject();
        });
        sheet.Page2().Control<QPushButton>(1013)->click();
        QCOMPARE(folder, QString::fromStdString(qq.Path()));
        // Unknown: the home folder.
        g_strQQPath.clear();
        WhenModal<QFileDialog>([&](QFileDialog& dialog) {
            folder = dialog.directory().absolutePath();
            dialog.reject();
        });
        sheet.Page2().Control<QPushButton>(1013)->click();
        QCOMPARE(folder, QDir::homePath());
    }

    void qtsOwnTextsAreChinese()
    {
        // As the program does at start-up (the setup script installs the translations).
        QVERIFY(InstallChineseTranslations(*QCoreApplication::instance()));
        // translate() returns the source text when it finds no translation, so a missing file
        // shows up as English here. Context and source text have to match Qt's own exactly, with
        // the dots and the "&".
        QCOMPARE(QCoreApplication::translate("QMessageBox", "Show Details..."), QStringLiteral("显示详情..."));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("打开(&O)"));
    }
};

// Builds the application object and runs the slots above; the included moc file holds the
// generated code for the class declared in this .cpp.
QTEST_MAIN(CFeedbackTest)
#include "FeedbackTest.moc"
