// Turns a retrieved backup mail back into its data file. Not a MIME parser: it relies on the
// layout the backup writes (the "filename=" mark, an empty line, base64 lines, an empty line).
#include "ops/QQDataJob.h"

#include "mail/Base64Coder.h"
#include "ops/SessionProfile.h"
#include "platform/Cancellation.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"

#include <string_view>
#include <vector>

using namespace yunxia;

namespace {

constexpr std::string_view kCrLf = "\r\n";
// Decoded bytes are written in chunks of this size, so a large file never piles up in memory
// and does not cost one write per 54 bytes.
constexpr size_t kFlushSize = 64 * 1024;

} // namespace

int CQQDataJob::SaveAttachment(const std::string& mailText, const std::string& fileName)
{
    std::string_view rest = mailText;
    const std::string mark = "filename=" + fileName;
    size_t at = rest.find(mark);
    if (at == std::string_view::npos)
        return 0;
    rest.remove_prefix(at + mark.size());
    at = rest.find("\r\n\r\n");
    if (at == std::string_view::npos)
        return 0;
    rest.remove_prefix(at + 4);

    // The old file is replaced only once every byte of the new one is on disk.
    CReplacementFile file(JoinPath(PerNumberFolder(), fileName));
    if (!file.Open()) {
        Tell("文件打开错误！", PromptIcon::None);
        return 0;
    }

    std::vector<unsigned char> pending;
    pending.reserve(kFlushSize + 128);
    bool ended = false;
    while (!ended) {
        if (IsThreadCancelled())
            return 0;
        size_t end = rest.find(kCrLf);
        if (end == std::string_view::npos)
            break;
        if (end == 0) {
            ended = true;
            break;
        }
        // Foreign mails may carry lines of any length: the room offered follows the line.
        std::string_view text = rest.substr(0, end);
        const size_t held = pending.size();
        pending.resize(held + text.size());
        int count = CBase64Coder::DecodeLine(text, pending.data() + held);
        pending.resize(held + static_cast<size_t>(count));
        rest.remove_prefix(end + kCrLf.size());
        if (pending.size() >= kFlushSize) {
            if (!file.Write(pending))
                return 0;
            pending.clear();
        }
    }
    // Without the empty line after the base64 lines the attachment was cut short: keep the
    // old file rather than put a truncated one in its place.
    if (!ended)
        return 0;
    if (!file.Write(pending))
        return 0;
    if (IsThreadCancelled())
        return 0;
    return file.Commit() ? 1 : 0;
}
