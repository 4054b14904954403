/*
 * Keeps one process-wide prompter pointer and falls back to a stderr printer while it is null. The
 * pointer is atomic, so one thread can replace it while another looks it up.
 */
#include "platform/Prompter.h"

#include <atomic>
#include <cstdio>

namespace yunxia {
namespace {

class CStderrPrompter final : public IPrompter {
public:
    // Never waits for input: a question gets Cancel or No at once, and a plain message gets Ok.
    PromptAnswer Ask(const std::string& text, PromptButtons buttons, PromptIcon, const std::string& details) override
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        if (!details.empty())
            std::fprintf(stderr, "%s\n", details.c_str());
        switch (buttons) {
        case PromptButtons::Ok: return PromptAnswer::Ok;
        case PromptButtons::OkCancel: return PromptAnswer::Cancel;
        case PromptButtons::YesNo: return PromptAnswer::No;
        }
        return PromptAnswer::Cancel;
    }
};

CStderrPrompter g_stderrPrompter;
std::atomic<IPrompter*> g_prompter { nullptr };

} // namespace

IPrompter& CurrentPrompter()
{
    // Loaded once, so the null test and the dereference see the same pointer.
    IPrompter* p = g_prompter.load();
    return p != nullptr ? *p : g_stderrPrompter;
}

void SetPrompter(IPrompter* prompter) { g_prompter.store(prompter); }

} // namespace yunxia
