#pragma once
// The checks of the sign-up and profile dialog, in its order: the dialog, the CLI (through
// account/SignUpRules) and the service apply the same rules, so an account the dialog would
// refuse is never stored.
#include <cstdint>
#include <optional>
#include <string>

namespace yunxia {

enum class ESignUpProblem {
    None,
    ZeroNumber,       // the number is 0
    PublicNumber,     // the number of the shared public account
    EmptyPassword,
    PasswordMismatch, // the confirmation differs (checked only when one is given)
    BadMail,          // the contact address lacks "@" or "."
    BadBackupMail,    // the backup mailbox address lacks "@" or "."
};

struct SSignUpEntries {
    std::uint32_t qq = 0;
    std::string password;
    std::optional<std::string> confirmation;
    std::string mail;
    std::string backMailName;
};

// The first rule the entries break, or None.
ESignUpProblem CheckSignUpEntries(const SSignUpEntries& entries);

} // namespace yunxia
