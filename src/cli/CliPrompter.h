#pragma once
// Messages of the core on a terminal: the text on stderr; a Yes/No question is answered by
// --yes, by the user at a terminal, or No.
#include "platform/Prompter.h"

namespace yunxia::cli {

class CCliPrompter final : public IPrompter {
public:
    explicit CCliPrompter(bool assumeYes) : m_bAssumeYes(assumeYes) {}
    PromptAnswer Ask(const std::string& text, PromptButtons buttons, PromptIcon icon,
        const std::string& details = {}) override;

private:
    bool m_bAssumeYes;
};

} // namespace yunxia::cli

namespace yunxia::cli {

// Installs a prompter for its lifetime.
class CPrompterScope {
public:
    explicit CPrompterScope(IPrompter* prompter) { SetPrompter(prompter); }
    ~CPrompterScope() { SetPrompter(nullptr); }
    CPrompterScope(const CPrompterScope&) = delete;
    CPrompterScope& operator=(const CPrompterScope&) = delete;
};

} // namespace yunxia::cli
