/*
 * Turns a message into an answer, trying in turn a lone Ok button, --yes and a reply typed at a
 * terminal, with refusal as the fallback.
 */
#include "cli/CliPrompter.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace yunxia::cli {

PromptAnswer CCliPrompter::Ask(const std::string& text, PromptButtons buttons, PromptIcon, const std::string& details)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    if (!details.empty())
        std::fprintf(stderr, "%s\n", details.c_str());
    if (buttons == PromptButtons::Ok)
        return PromptAnswer::Ok;
    const PromptAnswer yes = buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
    const PromptAnswer no = buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
    if (m_bAssumeYes)
        return yes;
    // Without a terminal the refusal comes at once, so a script neither waits nor has its piped
    // input read as an answer.
    if (::isatty(STDIN_FILENO) == 0)
        return no;
    std::fprintf(stderr, "[y/N] ");
    std::string answer;
    if (!std::getline(std::cin, answer))
        return no;
    return answer == "y" || answer == "Y" || answer == "yes" ? yes : no;
}

} // namespace yunxia::cli
