#pragma once
// Where the QQ client is installed on this machine.
#include <optional>
#include <string>

namespace yunxia {

struct SSettings;

// The settings' QQ folder (YUNXIA_QQ_PATH) if set; else the "Install" value of
// Software\\腾讯QQ in the Wine prefix's system.reg ($WINEPREFIX, default ~/.wine), mapped to a
// native path through the prefix's dosdevices; nullopt when absent or unreadable.
std::optional<std::string> FindQQInstallFolder(const SSettings& settings);

// The registry file that lookup reads (the Wine prefix's system.reg); empty without a prefix.
std::string WineRegistryFile(const SSettings& settings);

// The Wine lookup alone, on a given prefix folder (for tests).
std::optional<std::string> FindQQInstallFolderInWinePrefix(const std::string& prefix);

} // namespace yunxia
