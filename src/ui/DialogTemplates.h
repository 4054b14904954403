#pragma once
// The template of every dialog and wizard page, as the resource editor laid them out.
#include "ui/DialogTemplate.h"

namespace yunxia::ui {

extern const SDialogTemplate kMainDlgTemplate;        // 102: the caption-only main window
extern const SDialogTemplate kLoginPageTemplate;      // 103: wizard page 1
extern const SDialogTemplate kSettingsPageTemplate;   // 106: wizard page 2
extern const SDialogTemplate kCompletionPageTemplate; // 107: wizard page 3
extern const SDialogTemplate kUserInfoTemplate;       // 132: sign-up and profile
extern const SDialogTemplate kMailServerTemplate;     // 133: mail servers
extern const SDialogTemplate kNewMailboxTemplate;     // 134: new-mailbox advice
extern const SDialogTemplate kOperationTemplate;      // 135: operation progress
extern const SDialogTemplate kRecordViewTemplate;     // 136: operation record
extern const SDialogTemplate kPassphraseTemplate;     // the backup passphrase

inline constexpr const char* kPassphraseNote =
    "设置后，备份在发送前加密；恢复时需要同一口令。口令不会发送给任何服务器，遗失后无法恢复。";

// Controls added to the written templates.
inline constexpr int kIdProgressBar = 1050;   // 135: bytes of the current file
inline constexpr int kIdStatusLine = 1051;    // 135: what is happening, or why it failed
inline constexpr int kIdPassphraseButton = 1052; // 106: "备份口令…"
inline constexpr int kIdPassphraseState = 1053;  // 106: "已设置备份口令"

// The mailbox login name, in the mail-server dialog (and the guide).
inline constexpr const char* kLoginNameNote = "--登录名是备份邮箱中“@”前面的部分";

// Labels whose text the program completes from a setting.
inline constexpr const char* kPublicAccountLabel = "    用户名：1000   密码：";
inline constexpr const char* kWebAddressLabel = "    网址：";
// Completed with where the account's settings are kept: this machine, or the hosted service.
inline constexpr const char* kAccountStoreLabel = "-- 注册用户的个人信息和设置信息保存在";

} // namespace yunxia::ui
