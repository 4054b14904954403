#include "ui/QtPrompter.h"

#include "ops/SessionProfile.h"
#include "platform/Cancellation.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace yunxia::ui {
namespace {

QMessageBox::Icon ToQtIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::None: return QMessageBox::NoIcon;
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::Question: return QMessageBox::Question;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

PromptAnswer Declined(PromptButtons buttons)
{
    return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
}

// One question from a worker, shared by the worker and the UI thread's call.
struct SPendingQuestion {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false; // the worker was cancelled before the box came up
    PromptAnswer answer = PromptAnswer::Cancel;
};

} // namespace

PromptAnswer ShowMessageBox(const std::string& text, PromptButtons buttons, PromptIcon icon, const std::string& details)
{
    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr)
        owner = QApplication::activeWindow();
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(g_strAppTitle), QString::fromStdString(text),
        QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("prompt"));
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
        // Reasons quote paths and server replies: give them room to stay on one line.
        box.setStyleSheet(QStringLiteral("QTextEdit { min-width: 32em; }"));
    }
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    switch (buttons) {
    case PromptButtons::Ok:
        ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box.setEscapeButton(ok);
        break;
    case PromptButtons::OkCancel:
        ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        break;
    case PromptButtons::YesNo:
        yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
        box.setEscapeButton(no);
        break;
    }
    // Every question the core asks puts data at stake (delete a folder, overwrite files):
    // Enter takes the answer that keeps it.
    if (cancel != nullptr || no != nullptr)
        box.setDefaultButton(cancel != nullptr ? cancel : no);
    else
        box.setDefaultButton(ok);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == ok)
        return PromptAnswer::Ok;
    if (clicked != nullptr && clicked == yes)
        return PromptAnswer::Yes;
    if (clicked != nullptr && clicked == no)
        return PromptAnswer::No;
    // Closed another way: a box with OK only still counts as read.
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : Declined(buttons);
}

CQtPrompter::CQtPrompter() { SetPrompter(this); }

CQtPrompter::~CQtPrompter() { SetPrompter(nullptr); }

PromptAnswer CQtPrompter::Ask(const std::string& text, PromptButtons buttons, PromptIcon icon, const std::string& details)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return Declined(buttons);
    if (QThread::currentThread() == app->thread())
        return ShowMessageBox(text, buttons, icon, details);
    // A worker whose operation was aborted must not pop up anything or wait for the user.
    if (IsThreadCancelled())
        return Declined(buttons);
    // Not a blocking queued call: a UI thread that is joining this worker after an abort
    // would never run it, and both would hang. The worker keeps looking at its flag instead.
    auto question = std::make_shared<SPendingQuestion>();
    question->answer = Declined(buttons);
    QMetaObject::invokeMethod(
        app,
        [question, text, buttons, icon, details] {
            {
                std::lock_guard guard(question->lock);
                if (question->abandoned)
                    return;
            }
            const PromptAnswer answer = ShowMessageBox(text, buttons, icon, details);
            std::lock_guard guard(question->lock);
            question->answer = answer;
            question->done = true;
            question->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(question->lock);
    while (!question->done) {
        if (IsThreadCancelled()) {
            question->abandoned = true;
            return Declined(buttons);
        }
        question->answered.wait_for(guard, std::chrono::milliseconds(50));
    }
    return question->answer;
}

} // namespace yunxia::ui
