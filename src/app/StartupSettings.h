#pragma once
// The wizard's start-up read of the settings.
#include "platform/Settings.h"

namespace yunxia::app {

// Reads the client's settings from lookup into the session profile. A malformed one is shown
// in an error message (through the current prompter) and gives false: the wizard does not start.
bool TakeStartupSettings(const settings::Lookup& lookup);

} // namespace yunxia::app
