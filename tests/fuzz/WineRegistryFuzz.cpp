// A Wine prefix's system.reg, where the QQ install folder is looked up.
#include "FuzzFolder.h"
#include "platform/QQInstall.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Drive C: and D: exist, so mapped paths get past the drive check.
    std::filesystem::create_directories(yunxia::fuzz::ScratchFolder() + "/dosdevices/c:");
    std::filesystem::create_directories(yunxia::fuzz::ScratchFolder() + "/dosdevices/d:");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream reg(yunxia::fuzz::ScratchFolder() + "/system.reg", std::ios::binary | std::ios::trunc);
        reg.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    yunxia::FindQQInstallFolderInWinePrefix(yunxia::fuzz::ScratchFolder());
    return 0;
}
