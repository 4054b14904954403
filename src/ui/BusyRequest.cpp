#include "ui/BusyRequest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <thread>
#include <vector>

namespace yunxia::ui {
namespace {

// Keeps the window open while its request runs: the close box and Escape do nothing.
class CHoldOpen final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
            return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        return false;
    }
};

} // namespace

bool RunBusy(QWidget& owner, const std::function<bool()>& request)
{
    QWidget* window = owner.window();
    // Disabling the controls first moves the focus away now, so that focus-loss handlers run
    // before the request starts and not while it reads the profile.
    std::vector<QPointer<QWidget>> disabled;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if ((qobject_cast<QAbstractButton*>(control) != nullptr || qobject_cast<QLineEdit*>(control) != nullptr) &&
            control->isEnabled()) {
            control->setEnabled(false);
            disabled.emplace_back(control);
        }
    }
    CHoldOpen holdOpen;
    window->installEventFilter(&holdOpen);
    QApplication::setOverrideCursor(Qt::BusyCursor);

    QEventLoop loop;
    bool answer = false;
    std::thread worker([&] {
        answer = request();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    QApplication::restoreOverrideCursor();
    window->removeEventFilter(&holdOpen);
    for (const QPointer<QWidget>& control : disabled)
        if (control)
            control->setEnabled(true);
    return answer;
}

} // namespace yunxia::ui
