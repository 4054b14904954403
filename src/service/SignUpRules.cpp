/*
 * Checks the entries one rule at a time and returns at the first broken one, so number 0 with an
 * empty password reports only ZeroNumber.
 */
#include "service/SignUpRules.h"

#include "service/AccountProtocol.h"

namespace yunxia {
namespace {

// Both marks anywhere, in any order: the dialog checks no more than that.
bool LooksLikeAddress(const std::string& text)
{
    return text.find('@') != std::string::npos && text.find('.') != std::string::npos;
}

} // namespace

ESignUpProblem CheckSignUpEntries(const SSignUpEntries& e)
{
    if (e.qq == 0)
        return ESignUpProblem::ZeroNumber;
    if (e.qq == protocol::kPublicAccountQQ)
        return ESignUpProblem::PublicNumber;
    if (e.password.empty())
        return ESignUpProblem::EmptyPassword;
    // An absent confirmation skips this check; a present but empty one is compared and fails,
    // since the password is known to be non-empty here.
    if (e.confirmation && *e.confirmation != e.password)
        return ESignUpProblem::PasswordMismatch;
    if (!LooksLikeAddress(e.mail))
        return ESignUpProblem::BadMail;
    if (!LooksLikeAddress(e.backMailName))
        return ESignUpProblem::BadBackupMail;
    return ESignUpProblem::None;
}

} // namespace yunxia
