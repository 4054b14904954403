#include "account/SignUpRules.h"

namespace yunxia {
namespace {

// Both characters anywhere; their order is not looked at.
bool LooksLikeAddress(const std::string& address)
{
    return address.find('@') != std::string::npos && address.find('.') != std::string::npos;
}

} // namespace

std::string SignUpProblem(const SSignUpEntries& entries)
{
    if (entries.m_uUserQQ == 0)
        return "QQ号不能为0！";
    if (entries.m_uUserQQ == 1000)
        return "公共帐号你也想注册？！^_^";
    if (entries.m_strUserPwd.empty())
        return "密码不能为空！";
    if (entries.m_strUserPwd != entries.m_strPwdConfirm)
        return "两次输入密码不一致！";
    if (!LooksLikeAddress(entries.m_strUserMail))
        return "请正确填写您的邮箱地址";
    if (!LooksLikeAddress(entries.m_strBackMailName))
        return "请正确填写您的备份邮箱地址";
    return {};
}

} // namespace yunxia
