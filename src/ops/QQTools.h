#pragma once
// Tools on the local QQ installation, run from the wizard's buttons or the command line.
#include <string>

namespace yunxia {

// Asks, deletes every file of the per-number folder (sub-folders stay), reports. False when
// the user declined or a file could not be deleted.
bool ClearQQRecords();

// The folder of a chosen executable: the path without its last component and separator.
std::string QQFolderFromExecutable(const std::string& chosenFile);

// Path of the QQ client: g_strQQPath + "/qq2000b.exe".
std::string QQExecutablePath();

// Opens the QQ client through the desktop; nothing is checked.
void StartQQ();

} // namespace yunxia
