// The wizard's message boxes: caption, Chinese buttons, answers, questions from the worker.
#include "UiDriver.h"

#include "ui/QtPrompter.h"

#include "platform/Cancellation.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace yunxia;
using namespace yunxia::ui;
using test::WhenModal;

namespace {

// The texts are sorted because a message box orders its buttons by role and platform style.
// Callers can so compare the set of buttons without depending on their place.
QStringList ButtonTexts(QMessageBox& box)
{
    QStringList texts;
    for (QAbstractButton* button : box.buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

// Matches the whole text and returns nullptr when no button carries it. The two-character captions
// are compared exactly, so an added mnemonic or space would make the lookup fail.
QAbstractButton* ButtonNamed(QMessageBox& box, const QString& text)
{
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// True once the thread sleeps (its state in /proc is S), checked for at most limitMs.
bool WaitAsleep(long tid, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limitMs) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The second field of the stat line is the thread name in parentheses, and it may hold
        // spaces or parentheses itself. The search therefore starts from the last one: in "12 (a)
        // b) S 1" the state is the character two places after it. An empty line, as when the file
        // cannot be opened, gives npos and counts as not asleep.
        const auto end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S')
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace

// Every test creates its own CQtPrompter and asks through CurrentPrompter(), the way program code
// reaches it. The first two tests ask on the UI thread, the other three from a worker thread,
// where the event loop and the cancel flag decide how the answer comes back.
class CQtPrompterTest final : public QObject {
    Q_OBJECT
private slots:
    // The failure list is shared by all tests, so entries from one test must not be charged to the
    // next.
    void init() { test::DriverFailures().clear(); }
    void cleanup()
    {
        // A window that is still visible is closed here, so that it cannot disturb the next test,
        // and its name makes the present one fail.
        const QStringList left = test::CloseLeftoverWindows() + test::DriverFailures();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
    }

    void boxesAreCaptionedWithChineseButtons_data()
    {
        // The enums travel as int, so the table needs no metatype for them; the test casts them
        // back before asking.
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << int(PromptButtons::Ok) << QStringList { "确定" } << "确定" << int(PromptAnswer::Ok);
        QTest::newRow("ok-cancel, cancel") << int(PromptButtons::OkCancel) << QStringList { "取消", "确定" } << "取消"
                                           << int(PromptAnswer::Cancel);
        QTest::newRow("ok-cancel, ok") << int(PromptButtons::OkCancel) << QStringList { "取消", "确定" } << "确定"
                                       << int(PromptAnswer::Ok);
        QTest::newRow("yes-no, yes") << int(PromptButtons::YesNo) << QStringList { "否", "是" } << "是"
                                     << int(PromptAnswer::Yes);
        QTest::newRow("yes-no, no") << int(PromptButtons::YesNo) << QStringList { "否", "是" } << "否"
                                    << int(PromptAnswer::No);
    }
    void boxesAreCaptionedWithChineseButtons()
    {
        QFETCH(int, buttons);
        QFETCH(QStringList, texts);
        QFETCH(QString, press);
        QFETCH(int, answer);
        CQtPrompter prompter;
        // The handler has to be set up before Ask is called, because Ask returns only when the box
        // has been answered.
        WhenModal<QMessageBox>([&](QMessageBox& box) {
            QCOMPARE(box.windowTitle(), QStringLiteral("云匣"));
            QCOMPARE(box.text(), QStringLiteral("操作失败！"));
            // The expected texts get the same sorting as ButtonTexts, so a table row may list them
            // in either order.
            QStringList sorted = texts;
            sorted.sort();
            QCOMPARE(ButtonTexts(box), sorted);
            // A failed QVERIFY leaves the handler, so the click below is never made on a null
            // pointer.
            QVERIFY(ButtonNamed(box, press) != nullptr);
            ButtonNamed(box, press)->click();
        });
        QCOMPARE(int(CurrentPrompter().Ask("操作失败！", PromptButtons(buttons), PromptIcon::Warning)), answer);
    }

    // Enter on a question must not delete or overwrite anything.
    void enterTakesTheAnswerThatKeepsTheData_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << int(PromptButtons::Ok) << "确定" << int(PromptAnswer::Ok);
        QTest::newRow("ok-cancel") << int(PromptButtons::OkCancel) << "取消" << int(PromptAnswer::Cancel);
        QTest::newRow("yes-no") << int(PromptButtons::YesNo) << "否" << int(PromptAnswer::No);
    }
    void enterTakesTheAnswerThatKeepsTheData()
    {
        QFETCH(int, buttons);
        QFETCH(QString, defaultText);
        QFETCH(int, answer);
        CQtPrompter prompter;
        WhenModal<QMessageBox>([&](QMessageBox& box) {
            QVERIFY(box.defaultButton() != nullptr);
            QCOMPARE(box.defaultButton()->text(), defaultText);
            // The key goes to the box and not to the button. This way the dialog's own handling of
            // Enter picks the default button, as it does for a user.
            QTest::keyClick(&box, Qt::Key_Return);
        });
        QCOMPARE(int(CurrentPrompter().Ask("您真的要删除？", PromptButtons(buttons), PromptIcon::Question)), answer);
    }

    void workerQuestionsAreAskedOnTheUiThread()
    {
        CQtPrompter prompter;
        // Only done is read while the worker runs, so only it is atomic. The answer is written
        // before done is set and read after the join.
        std::atomic<bool> done { false };
        PromptAnswer answer = PromptAnswer::Ok;
        QThread* boxThread = nullptr;
        WhenModal<QMessageBox>([&](QMessageBox& box) {
            boxThread = box.thread();
            ButtonNamed(box, QStringLiteral("取消"))->click();
        });
        std::thread worker([&] {
            answer = CurrentPrompter().Ask("文件打开错误！", PromptButtons::OkCancel, PromptIcon::Error);
            done = true;
        });
        // This wait keeps the event loop running, which the UI thread needs in order to show the
        // box and run the handler. A plain join here would leave both threads waiting for each
        // other.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        worker.join();
        QCOMPARE(answer, PromptAnswer::Cancel);
        QCOMPARE(boxThread, QCoreApplication::instance()->thread());
    }

    void cancelledWorkerIsAnsweredWithoutABox()
    {
        CQtPrompter prompter;
        CCancelFlag flag;
        // Cancelled before the worker starts, so both questions meet a flag that is already set.
        flag.Cancel();
        // Both variables start with the answer that a cancel must not give, so an Ask that left
        // them unchanged would fail the comparisons.
        PromptAnswer okCancel = PromptAnswer::Ok;
        PromptAnswer yesNo = PromptAnswer::Yes;
        // The UI thread does not run its event loop here: a box would block the worker.
        std::thread worker([&] {
            // Ask takes no flag, so this scope is what ties the flag to the worker thread. It has
            // to enclose both calls.
            CThreadCancelScope scope(&flag);
            okCancel = CurrentPrompter().Ask("文件打开错误！", PromptButtons::OkCancel, PromptIcon::Error);
            yesNo = CurrentPrompter().Ask("?", PromptButtons::YesNo, PromptIcon::Question);
        });
        worker.join();
        QCOMPARE(okCancel, PromptAnswer::Cancel);
        QCOMPARE(yesNo, PromptAnswer::No);
    }

    void workerCancelledWhileWaitingIsFreed()
    {
        CQtPrompter prompter;
        CCancelFlag flag;
        std::atomic<long> tid { 0 };
        std::atomic<bool> done { false };
        PromptAnswer answer = PromptAnswer::Ok;
        std::thread worker([&] {
            CThreadCancelScope scope(&flag);
            // The directories under /proc/self/task are named by kernel thread id, which
            // std::thread::id does not promise to be. The value 0 means that the worker has not
            // reported its id yet.
            tid = syscall(SYS_gettid);
            answer = CurrentPrompter().Ask("文件打开错误！", PromptButtons::OkCancel, PromptIcon::Error);
            done = true;
        });
        // As after an abort: once the worker waits for its answer, the UI thread cancels and
        // joins without running its event loop.
        QElapsedTimer clock;
        clock.start();
        while (tid == 0 && clock.elapsed() < 5000)
            std::this_thread::yield();
        // The sleeping state is taken as the sign that the worker is blocked in Ask. Cancelling
        // earlier would only repeat the case of the test above.
        QVERIFY(WaitAsleep(tid, 5000));
        flag.Cancel();
        while (!done && clock.elapsed() < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Kept before the rescue below, which also ends with done being true and would otherwise
        // hide that the cancel did not free the worker.
        const bool freed = done.load();
        if (!freed) { // unblock the worker so that the test can end
            WhenModal<QMessageBox>([](QMessageBox& box) { box.reject(); });
            QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        }
        worker.join();
        QVERIFY(freed);
        QCOMPARE(answer, PromptAnswer::Cancel);
        // The question it left behind never comes up.
        QCoreApplication::processEvents();
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

// QTEST_MAIN supplies main and the application object. The moc output is included after it because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(CQtPrompterTest)
#include "QtPrompterTest.moc"
