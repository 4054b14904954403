#pragma once
// An account request takes up to half a minute, and an aborted worker a moment to stop: such
// waits run on a thread of their own while the window stays alive (repaints, timers, message
// boxes the request asks for), with a busy cursor and the window's buttons and edits disabled,
// so nothing can touch the profile meanwhile.
#include <functional>

class QWidget;

namespace yunxia::ui {

// Runs request off the UI thread and returns its answer once it is done. The window of
// owner cannot be used or closed meanwhile; what was enabled before is enabled again after.
bool RunBusy(QWidget& owner, const std::function<bool()>& request);

} // namespace yunxia::ui
