#pragma once
// Every message the core shows the user goes through the current Prompter: the wizard
// answers with message boxes, the command line with stderr/stdin, tests with a recorder.
#include <string>

namespace yunxia {

enum class PromptButtons { Ok, OkCancel, YesNo };
enum class PromptIcon { None, Information, Question, Warning, Error };
enum class PromptAnswer { Ok, Cancel, Yes, No };

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // Shows text (UTF-8) captioned with the application's title and waits for an answer.
    // details, when not empty, is the longer explanation behind the text (the reasons of a
    // failure): a message box offers it as its detailed text, a terminal prints it after the
    // text. May be called from the operation worker; an implementation that cannot ask
    // answers Cancel or No.
    virtual PromptAnswer Ask(const std::string& text, PromptButtons buttons, PromptIcon icon,
        const std::string& details = {})
        = 0;
};

// The prompter in use; by default one that prints to stderr and answers Ok/Cancel/No.
IPrompter& CurrentPrompter();
// Installs a prompter (not owned); nullptr restores the default.
void SetPrompter(IPrompter* prompter);

// Shorthands.
inline void Tell(const std::string& text, PromptIcon icon = PromptIcon::Information, const std::string& details = {})
{
    CurrentPrompter().Ask(text, PromptButtons::Ok, icon, details);
}

} // namespace yunxia
