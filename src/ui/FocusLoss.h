#pragma once
// Runs a handler when an edit loses the keyboard focus to another control of the same page.
#include <QWidget>

#include <functional>

namespace yunxia::ui {

// How the focus left: to a control of the same page, or elsewhere (a wizard button,
// another window, a message box).
enum class EFocusTarget { SamePage, Elsewhere };

// Calls handler(target) on each focus loss of control that is not a window switch (a
// message box or the user changing windows).
void OnFocusLost(QWidget& control, const QWidget& page, std::function<void(EFocusTarget)> handler);

} // namespace yunxia::ui
