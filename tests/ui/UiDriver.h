#pragma once
// Drives modal windows from a test: an action runs as soon as a window of the wanted kind
// is the active modal one (bounded wait), and leftovers are found and closed.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace yunxia::test {

inline constexpr int kModalWaitMs = 20000;

// Failures seen inside driven actions (they run outside the test function's frame).
QStringList& DriverFailures();

// Rejects every modal dialog, innermost first.
void RejectModalWindows();

// Runs action(window) once the active modal widget is a T (and, when wanted is given,
// satisfies it). When none shows up within the limit, the failure is recorded and every
// modal window is rejected so that the test does not hang.
template <class T>
void WhenModal(std::function<void(T&)> action, std::function<bool(T&)> wanted = {}, int limitMs = kModalWaitMs)
{
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (window != nullptr && window->isVisible() && (!wanted || wanted(*window))) {
            timer->stop();
            timer->deleteLater();
            action(*window);
            // A failed check returns from the action early: unblock the test.
            if (QTest::currentTestFailed())
                RejectModalWindows();
            return;
        }
        if (clock->elapsed() > limitMs) {
            timer->stop();
            timer->deleteLater();
            DriverFailures() << QStringLiteral("no modal %1 appeared").arg(T::staticMetaObject.className());
            RejectModalWindows();
        }
    });
    timer->start();
}

// Top-level windows still visible (a test must leave none); closes them.
QStringList CloseLeftoverWindows();

// Sends a key press and release to widget.
void PressKey(QWidget& widget, int key);

} // namespace yunxia::test
