/*
 * Gives the session profile a complete set of settings or leaves it untouched, telling the user
 * why when the read fails.
 */
#include "app/StartupSettings.h"

#include "ops/SessionProfile.h"
#include "platform/Prompter.h"

namespace yunxia::app {

bool TakeStartupSettings(const settings::Lookup& lookup)
{
    std::string error;
    const auto read = settings::Read(lookup, settings::kClient, error);
    if (!read) {
        Tell("设置有误，程序无法启动：\n" + error, PromptIcon::Error);
        return false;
    }
    StartSessionProfile(*read);
    return true;
}

} // namespace yunxia::app
