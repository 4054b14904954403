/*
 * Helpers that let tests close, reject and type into windows without a user. The failures collect
 * in one list, which a test fixture clears before each test and reads after it.
 */
#include "UiDriver.h"

#include <QKeyEvent>

namespace yunxia::test {

QStringList& DriverFailures()
{
    static QStringList failures;
    return failures;
}

void RejectModalWindows()
{
    // Rejecting one window may uncover another beneath it; the limit ends the loop if one stays
    // modal.
    for (int guard = 0; guard < 20; ++guard) {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal == nullptr)
            return;
        modal->reject();
        modal->hide();
    }
}

QStringList CloseLeftoverWindows()
{
    QStringList names;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        names << QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), widget->windowTitle());
        widget->close();
    }
    return names;
}

void PressKey(QWidget& widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
}

} // namespace yunxia::test
