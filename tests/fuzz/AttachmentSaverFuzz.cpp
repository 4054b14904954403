// A retrieved mail (any bytes a POP3 server hands back) as the restore reads it: the tag search
// over it, then saving it as a data file into a scratch per-number folder. The first byte picks
// the file the restore is looking for, and the size of the pieces the streamed saver gets.
#include "FuzzFolder.h"
#include "ops/AttachmentSaver.h"
#include "ops/QQDataJob.h"
#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const yunxia::SOperationSnapshot* g_snapshot = nullptr;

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
    if (!yunxia::MakeFolder(yunxia::PerNumberFolder()))
        std::abort();
    g_dwDataSelect = 3;
    static const yunxia::SOperationSnapshot snapshot = yunxia::TakeSnapshot();
    g_snapshot = &snapshot;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string fileName = data[0] & 1 ? "msg.db" : "user.db";
    const std::string mail(reinterpret_cast<const char*>(data + 1), size - 1);
    CQQDataJob job(*g_snapshot);
    job.FindListedFile(mail);
    // The mail whole, then as a retrieval hands it over: in pieces that split lines anywhere.
    const std::size_t piece = (data[0] >> 1) + 1u;
    for (std::size_t step : { mail.size(), piece }) {
        yunxia::CAttachmentSaver saver(fileName, g_snapshot->DataPath(fileName));
        for (std::size_t at = 0; at < mail.size(); at += step)
            saver.Write(std::string_view(mail).substr(at, step));
        saver.Commit();
    }
    return 0;
}
