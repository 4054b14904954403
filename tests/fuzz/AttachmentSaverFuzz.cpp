// A retrieved mail (any bytes a POP3 server hands back) as the restore reads it: the tag search
// over it, then saving it as a data file into a scratch per-number folder. The first byte picks
// the file the restore is looking for.
#include "FuzzFolder.h"
#include "ops/QQDataJob.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class CSilentPrompter final : public yunxia::IPrompter {
public:
    yunxia::PromptAnswer Ask(const std::string&, yunxia::PromptButtons, yunxia::PromptIcon, const std::string&) override
    {
        return yunxia::PromptAnswer::Ok;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static CSilentPrompter prompter;
    yunxia::SetPrompter(&prompter);
    g_strQQPath = yunxia::fuzz::ScratchFolder();
    g_uUserQQ = 123456;
    yunxia::BuildFileList(3);
    if (!yunxia::MakeFolder(yunxia::PerNumberFolder()))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string fileName = data[0] & 1 ? "msg.db" : "user.db";
    const std::string mail(reinterpret_cast<const char*>(data + 1), size - 1);
    CQQDataJob job;
    job.FindListedFile(mail);
    job.SaveAttachment(mail, fileName);
    return 0;
}
