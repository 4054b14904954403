#pragma once
#include <string>

namespace yunxia {

// Asks the desktop to open a target (web address, mailto:, a program) with its default
// handler; runs `xdg-open TARGET` without a shell and does not wait or check the result.
void ShellOpen(const std::string& target);

// Tests replace the opener to see what would be opened; nullptr restores xdg-open.
using ShellOpener = void (*)(const std::string& target);
void SetShellOpener(ShellOpener opener);

} // namespace yunxia
