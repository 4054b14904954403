/*
 * Collects the repository mails of one QQ number and answers questions about them by filtering
 * that one list. Add must be fed newest first, because nothing here sorts by message number and
 * the lookups keep the order of arrival. The lookups return copies, which stay valid when more
 * mails are added.
 */
#include "repo/RepoCatalog.h"

#include <algorithm>

namespace yunxia {

bool CRepoCatalog::Add(int message, std::string_view headerText)
{
    SRepoParse parse = ParseRepoHeaders(headerText);
    if (parse.m_eStatus == ERepoParse::NotRepo)
        return false;
    // A malformed header or another number's mail is dropped but still reported as a repository
    // mail by the return below.
    if (parse.m_eStatus == ERepoParse::Ok && parse.m_header.m_uQQ == m_uQQ)
        m_mails.push_back({ message, std::move(parse.m_header) });
    return true;
}

std::vector<SRepoMail> CRepoCatalog::Snapshots(const std::string& file, bool sealed) const
{
    std::vector<SRepoMail> found;
    for (const SRepoMail& mail : m_mails)
        if (mail.m_header.m_eKind == ERepoKind::Snapshot && mail.m_header.m_strFile == file
            && mail.m_header.IsSealed() == sealed)
            found.push_back(mail);
    // Must be stable: sequences 5, 7, 7 in order of arrival become 7, 7, 5 with the newer 7 still
    // first.
    std::stable_sort(found.begin(), found.end(), [](const SRepoMail& a, const SRepoMail& b) {
        return a.m_header.m_uSequence > b.m_header.m_uSequence;
    });
    return found;
}

// Sealed and plain mails are both returned; the caller has to try them.
std::vector<SRepoMail> CRepoCatalog::Claimants(ERepoKind kind, const std::string& file, const RepoId& id) const
{
    std::vector<SRepoMail> found;
    for (const SRepoMail& mail : m_mails)
        if (mail.m_header.m_eKind == kind && mail.m_header.m_strFile == file && mail.m_header.m_id == id)
            found.push_back(mail);
    return found;
}

std::vector<SRepoMail> CRepoCatalog::Packs(const std::string& file) const
{
    std::vector<SRepoMail> found;
    for (const SRepoMail& mail : m_mails)
        if (mail.m_header.m_eKind == ERepoKind::Pack && mail.m_header.m_strFile == file)
            found.push_back(mail);
    return found;
}

std::vector<SRepoMail> CRepoCatalog::Keys() const
{
    std::vector<SRepoMail> found;
    for (const SRepoMail& mail : m_mails)
        if (mail.m_header.m_eKind == ERepoKind::Key)
            found.push_back(mail);
    return found;
}

bool CRepoCatalog::HasSnapshots(const std::string& file) const
{
    return std::any_of(m_mails.begin(), m_mails.end(), [&file](const SRepoMail& mail) {
        return mail.m_header.m_eKind == ERepoKind::Snapshot && mail.m_header.m_strFile == file;
    });
}

// Uses the same filter as Snapshots, so true means that a call with sealed set finds at least one.
bool CRepoCatalog::HasSealedSnapshots(const std::string& file) const
{
    return !Snapshots(file, true).empty();
}

} // namespace yunxia
