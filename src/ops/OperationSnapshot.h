#pragma once
// What one operation needs, copied from the profile when it starts: the worker reads only
// this, so the UI may change the profile while a run (or an aborted run) is still ending.
#include <cstdint>
#include <ctime>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace yunxia {

// What a restore without a passphrase does with unsealed backups of a file that also has
// sealed ones (the unsealed ones may have been planted by anyone who can send mail).
enum class EUnsealedBackups { Refuse, Ask, Take };

// Which backup a restore takes: the newest (both empty), the ones with these ids, or the newest
// complete one of each file made before a time. A chosen backup that fails is not replaced.
struct SBackupChoice {
    std::vector<std::string> m_ids;
    std::optional<std::time_t> m_before;
    bool IsNewest() const { return m_ids.empty() && !m_before; }
};

struct SOperationSnapshot {
    SOperationSnapshot() = default;
    SOperationSnapshot(const SOperationSnapshot&) = default;
    SOperationSnapshot(SOperationSnapshot&&) = default;
    SOperationSnapshot& operator=(const SOperationSnapshot&) = default;
    SOperationSnapshot& operator=(SOperationSnapshot&&) = default;
    ~SOperationSnapshot(); // wipes the passphrase's copy

    bool m_bUpload = true;
    std::uint32_t m_uUserQQ = 0;
    std::string m_strBackMailName;
    std::string m_strBackMailPwd;
    std::string m_strPOP3Server;
    std::string m_strSMTPServer;
    std::string m_strQQPath;
    // The files to back up or restore, in order ("user.db", "msg.db").
    std::list<std::string> m_listFileNames;
    // Empty: no passphrase (plain backups). Never logged, stored or sent.
    std::string m_strBackupPassphrase;
    EUnsealedBackups m_eUnsealedBackups = EUnsealedBackups::Refuse;
    SBackupChoice m_choice;
    // Largest mail on the wire in bytes; 0 = no cap.
    std::uint64_t m_uMailSizeLimit = 0;
    // Incremental: only the chunks the mailbox lacks, then a snapshot; false: whole mails.
    bool m_bIncremental = false;
    // TLS for every mail session (false: the plain dialogue), and the POP3 silence time-out.
    bool m_bMailTlsRequired = true;
    // The IMAP folder of the backups (UTF-8).
    std::string m_strImapFolder;
    unsigned m_uPop3TimeoutMs = 20000;
    // Where this machine keeps what it learnt of the mailbox (empty: nowhere).
    std::string m_strCacheHome;

    // The per-number folder and a data file's path in it (the number written signed).
    std::string PerNumberFolder() const;
    std::string DataPath(const std::string& fileName) const;
    // The mailbox's login name on both servers: the part before the first "@", or the whole
    // address when it has none.
    std::string MailboxUser() const;
};

// Copies the profile and its settings; call on the thread that owns the profile.
SOperationSnapshot TakeSnapshot();

} // namespace yunxia
