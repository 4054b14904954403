#pragma once
// The checks of the sign-up and profile dialog with the dialog's messages, for the dialog and
// the command line; the rules themselves are the service's, so both sides refuse the same.
#include <cstdint>
#include <string>

namespace yunxia {

struct SSignUpFields {
    std::uint32_t m_uUserQQ = 0;
    std::string m_strUserPwd;
    std::string m_strPwdConfirm;
    std::string m_strUserMail;
    std::string m_strBackMailName;
};

// The message of the first check that fails ("QQ号不能为0！", ...), or empty when all pass.
std::string SignUpProblem(const SSignUpFields& fields);

} // namespace yunxia
