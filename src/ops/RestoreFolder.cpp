#include "ops/RestoreFolder.h"

#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"

namespace yunxia {

bool PrepareRestoreFolder() { return MakeFolder(PerNumberFolder()); }

} // namespace yunxia
