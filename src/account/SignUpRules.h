#pragma once
// The checks of the sign-up and profile dialog, in their fixed order, shared by the dialog,
// the command line and the service.
#include <cstdint>
#include <string>

namespace yunxia {

struct SSignUpEntries {
    std::uint32_t m_uUserQQ = 0;
    std::string m_strUserPwd;
    std::string m_strPwdConfirm;
    std::string m_strUserMail;
    std::string m_strBackMailName;
};

// The message of the first check that fails ("QQ号不能为0！", ...), or empty when all pass.
std::string SignUpProblem(const SSignUpEntries& entries);

} // namespace yunxia
