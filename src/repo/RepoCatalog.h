#pragma once
// What a scan of the mailbox found of one QQ number's repository: key mails, packs and
// snapshots by message number. It is fed header texts newest message first, as TOP gives them,
// and holds no payload. Anyone can send mails to the mailbox: several mails may claim one id,
// and what opens decides, so every claimant is kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repo/RepoHeader.h"

namespace yunxia {

struct SRepoMail {
    int m_nMessage = 0;
    SRepoHeader m_header;
};

class CRepoCatalog {
public:
    explicit CRepoCatalog(std::uint32_t qq) : m_uQQ(qq) {}

    // True when the header is a repository mail's (valid or not, of this number or not): it is
    // then no other kind of backup. Valid ones of this number are kept.
    bool Add(int message, std::string_view headerText);

    // Snapshots of file, the highest claimed sequence first (newer message first among equals);
    // sealed ones only when sealed, plain ones only otherwise.
    std::vector<SRepoMail> Snapshots(const std::string& file, bool sealed) const;
    // Every mail that claims to be the snapshot or pack with id of file, newest first.
    std::vector<SRepoMail> Claimants(ERepoKind kind, const std::string& file, const RepoId& id) const;
    // Packs of file, newest first.
    std::vector<SRepoMail> Packs(const std::string& file) const;
    // Key mails, newest first.
    std::vector<SRepoMail> Keys() const;
    bool HasSnapshots(const std::string& file) const;
    bool HasSealedSnapshots(const std::string& file) const;
    // Every mail kept, newest first.
    const std::vector<SRepoMail>& Mails() const { return m_mails; }
    std::uint32_t Qq() const { return m_uQQ; }

private:
    std::uint32_t m_uQQ;
    std::vector<SRepoMail> m_mails; // newest first
};

} // namespace yunxia
