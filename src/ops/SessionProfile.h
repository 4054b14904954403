#pragma once
// The one set of process-wide values the whole program shares. Texts are UTF-8.
#include "platform/Settings.h"

#include <cstdint>
#include <list>
#include <string>

#include "ops/OperationSnapshot.h"

// Account settings, named after the account-service keys.
extern std::uint32_t g_uUserQQ;
extern std::string g_strUserPwd;
extern std::string g_strUserMail;
extern std::string g_strBackMailName;
extern std::string g_strBackMailPwd;
extern std::uint32_t g_dwDataSelect;
extern std::string g_strPOP3Server;
extern std::string g_strSMTPServer;
extern std::uint32_t g_uIntroUser;
extern std::string g_strUserState;

// The backup passphrase: in memory only, for this session. Never stored, never sent to the
// account service, never logged; empty when the user set none.
extern std::string g_strBackupPassphrase;
// Unsealed backups beside sealed ones, without a passphrase: refused unless the user allows
// them (yunxia-cli --allow-unsealed) or is asked (the wizard).
extern yunxia::EUnsealedBackups g_eUnsealedBackups;

// The installation's settings: the table's defaults until the program's main() hands in what
// it read at start-up (StartSessionProfile). An operation's worker sees them only through its
// snapshot.
extern yunxia::SSettings g_settings;

// Machine and fixed values.
extern std::string g_strQQPath;
extern const std::string g_strAppTitle;
extern const std::string& g_strUserDbUrl; // g_settings' account-service URL

// The direction of the next operation: 1 backup, 0 restore. What a run reports (its log and
// result) belongs to the run: see OperationReport.h.
extern int g_bUpload;

namespace yunxia {

inline constexpr std::uint32_t kSelectUserDb = 1u << 0;
inline constexpr std::uint32_t kSelectMsgDb = 1u << 1;

// The files of bits 0 ("user.db") and 1 ("msg.db"), in that order; other bits are ignored.
std::list<std::string> FileList(std::uint32_t dataSelect);

// Sets g_strQQPath from the install-folder lookup of g_settings; leaves it as it was when nothing is found.
void ReadQQPathFromRegistry();

// "个人信息" for user.db, "聊天记录" for msg.db, else the name itself.
std::string DataLogName(const std::string& fileName);

// The QQ number as the operations write it ("%d" of the unsigned value).
std::string SignedQQText(std::uint32_t qq);

// g_strQQPath + separator + the signed QQ number: the per-number folder of the operations.
std::string PerNumberFolder();

// The per-number folder with the number written unsigned, as the clear-records tool forms it.
std::string PerNumberFolderUnsigned();

// Takes the settings main() read: g_settings and the default servers. Call before any other
// use of the profile.
void StartSessionProfile(const SSettings& settings);

// Puts every value but g_settings back to its start-up state (tests run several sessions in
// one process).
void ResetSessionProfile();

} // namespace yunxia
