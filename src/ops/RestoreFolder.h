#pragma once
// The per-number folder a restore writes into.

namespace yunxia {

// Creates the per-number folder (one level). True when it was newly made; false when it
// already existed or could not be made (then the caller asks, or the command line needs --yes).
bool PrepareRestoreFolder();

} // namespace yunxia
