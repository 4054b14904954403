/*
 * Translates the service's verdict on the sign-up entries into the dialog's message, with an empty
 * string for a pass.
 */
#include "account/SignUpRules.h"

#include "service/SignUpRules.h"

namespace yunxia {

std::string SignUpProblem(const SSignUpFields& fields)
{
    // The entries are matched by position; swapping two of the strings would still compile.
    switch (CheckSignUpEntries({ fields.m_uUserQQ, fields.m_strUserPwd, fields.m_strPwdConfirm, fields.m_strUserMail,
        fields.m_strBackMailName })) {
    case ESignUpProblem::None: return {};
    case ESignUpProblem::ZeroNumber: return "QQ号不能为0！";
    case ESignUpProblem::PublicNumber: return "公共帐号你也想注册？！^_^";
    case ESignUpProblem::EmptyPassword: return "密码不能为空！";
    case ESignUpProblem::PasswordMismatch: return "两次输入密码不一致！";
    case ESignUpProblem::BadMail: return "请正确填写您的邮箱地址";
    case ESignUpProblem::BadBackupMail: return "请正确填写您的备份邮箱地址";
    }
    // Satisfies the return type for values outside the listed cases.
    return {};
}

} // namespace yunxia
