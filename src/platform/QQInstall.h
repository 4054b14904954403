#pragma once
// Where the QQ client is installed on this machine.
#include <optional>
#include <string>

namespace yunxia {

// YUNXIA_QQ_PATH if set; else the "Install" value of Software\\腾讯QQ in the Wine prefix's
// system.reg ($WINEPREFIX, default ~/.wine), mapped to a native path through the prefix's
// dosdevices; nullopt when absent or unreadable.
std::optional<std::string> FindQQInstallFolder();

// The registry file that lookup reads (the prefix's system.reg); empty without a prefix.
std::string WineRegistryFile();

// The Wine lookup alone, on a given prefix folder (for tests).
std::optional<std::string> FindQQInstallFolderInWinePrefix(const std::string& prefix);

} // namespace yunxia
