#pragma once
// The account protocol's fixed words, shared by the client (src/account) and the service:
// script names, query and answer keys, answer limits and keyword answers. Both sides must
// spell them alike, so they are written here once.
#include <cstddef>
#include <cstdint>

namespace yunxia::protocol {

// Path of the scripts on the web host; every script is NAME + digit + ".asp".
inline constexpr const char* kScriptFolder = "/cn/tarn/tarn_userdb/";
inline constexpr const char* kScriptLogin = "tarn_userlogin";
inline constexpr const char* kScriptAddUser = "tarn_adduser";
inline constexpr const char* kScriptUpdateUser = "tarn_updateuser";
inline constexpr const char* kScriptSuffix = ".asp";

// Keys of the login query.
inline constexpr const char* kLoginQQ = "userqq";
inline constexpr const char* kLoginPassword = "userpwd";

// The ten record keys: the sign-up and update queries and the login answer use them alike.
inline constexpr const char* kKeyQQ = "g_uUserQQ";
inline constexpr const char* kKeyPassword = "g_strUserPwd";
inline constexpr const char* kKeyMail = "g_strUserMail";
inline constexpr const char* kKeyBackMailName = "g_strBackMailName";
inline constexpr const char* kKeyBackMailPwd = "g_strBackMailPwd";
inline constexpr const char* kKeyDataSelect = "g_dwDataSelect";
inline constexpr const char* kKeyPop3Server = "g_strPOP3Server";
inline constexpr const char* kKeySmtpServer = "g_strSMTPServer";
inline constexpr const char* kKeyIntroUser = "g_uIntroUser";
inline constexpr const char* kKeyState = "g_strUserState";

// Ends every value of the login answer.
inline constexpr const char* kFieldEnd = "<BR>";

// How much of an answer the client reads.
inline constexpr std::size_t kLoginAnswerLimit = 4096;
inline constexpr std::size_t kUserAnswerLimit = 1024;

// Keyword answers.
inline constexpr const char* kNotRegistered = "Not Register";
inline constexpr const char* kAlreadyRegistered = "This QQ number has registered.";
inline constexpr const char* kSignUpOk = "tarok";
inline constexpr const char* kNoSuchNumber = "No such QQ number in DB";
inline constexpr const char* kUpdateOk = "updateok";

// Account states and the shared public account.
inline constexpr const char* kStatePublic = "pubuser";
inline constexpr const char* kStateRegistered = "reguser";
inline constexpr std::uint32_t kPublicAccountQQ = 1000;

} // namespace yunxia::protocol
