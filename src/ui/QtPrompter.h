#pragma once
// The wizard's answer to the core's questions: a message box captioned with the
// application title, with Chinese button texts, owned by the window the user works in.
#include "platform/Prompter.h"

namespace yunxia::ui {

class CQtPrompter final : public IPrompter {
public:
    CQtPrompter();  // installs itself as the current prompter
    ~CQtPrompter() override; // restores the default prompter
    CQtPrompter(const CQtPrompter&) = delete;
    CQtPrompter& operator=(const CQtPrompter&) = delete;

    // On the UI thread: shows the box and waits. From another thread: the box is shown on
    // the UI thread while the caller waits; a caller whose operation is cancelled, before
    // or while it waits, gets Cancel (No for a yes/no question) at once, and a box not yet
    // shown never comes up.
    PromptAnswer Ask(const std::string& text, PromptButtons buttons, PromptIcon icon,
        const std::string& details = {}) override;
};

// Shows one message box on the calling (UI) thread and returns the answer; details become
// the box's detailed text.
PromptAnswer ShowMessageBox(const std::string& text, PromptButtons buttons, PromptIcon icon,
    const std::string& details = {});

} // namespace yunxia::ui
