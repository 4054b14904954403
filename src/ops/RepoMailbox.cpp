/*
 * Reads repository mails out of an open mailbox session and turns them into checked payloads,
 * opened keys and whole snapshots. The scan fills the catalog, key mails are then fetched to give
 * the keys, and snapshots are read with both at hand. Payloads pass through an attachment decoder
 * into a bounded buffer and are measured and hashed before use. Mails are addressed by message
 * number, so catalog, facts and session must belong together. The snapshot reader keeps one
 * resolved snapshot between calls, which makes reading parents before children cheap.
 */
#include "ops/RepoMailbox.h"

#include "ops/AttachmentDecoder.h"
#include "platform/Cancellation.h"
#include "repo/Pack.h"

namespace yunxia {

namespace {

// A pack stays within the cap and below this; a snapshot of the largest file fits too.
constexpr std::size_t kMostPayload = 64u << 20;
// Shared by both halves of the payload check, so a wrong size and a wrong digest read the same.
constexpr const char* kDigestDiffers = "备份库邮件的 SHA-256 或大小与信头不符";

// Collects decoded bytes in the caller's buffer, which must outlive it because only a reference is
// held.
class CBufferSink final : public IByteSink {
public:
    explicit CBufferSink(Bytes& out, std::size_t most) : m_out(out), m_uMost(most) {}
    bool Write(const unsigned char* bytes, std::size_t length) override
    {
        // Tested before anything is appended, so the buffer never passes the limit: with a limit
        // of 10 and 8 bytes held, 2 more are taken, while 3 are refused and the 8 stay.
        if (m_out.size() + length > m_uMost) {
            m_strError = "备份库邮件太大";
            return false;
        }
        m_out.insert(m_out.end(), bytes, bytes + length);
        return true;
    }
    bool Finish() override { return true; }
    const std::string& Error() const override { return m_strError; }

private:
    Bytes& m_out;
    std::size_t m_uMost;
    std::string m_strError;
};

} // namespace

bool ScanRepository(IBackupMailbox& session, CRepoCatalog& catalog)
{
    std::string holder;
    // Counting down hands the catalog the newest mail first.
    for (int n = session.Count(); n >= 1; --n) {
        if (IsThreadCancelled() || !session.IsUsable())
            return false;
        // A header that cannot be read is passed over; if the session broke with it, the next turn
        // or the final return reports that.
        if (session.Header(n, holder))
            catalog.Add(n, holder);
    }
    return session.IsUsable();
}

bool FetchRepoPayload(IBackupMailbox& session, const SRepoMail& mail, Bytes& payload, std::string& why)
{
    return ReceiveRepoPayload(session, mail, payload, why) && CheckRepoPayload(mail, payload, why);
}

// After a false return payload may hold part of the attachment and must not be used.
bool ReceiveRepoPayload(IBackupMailbox& session, const SRepoMail& mail, Bytes& payload, std::string& why)
{
    payload.clear();
    // The size is only the header's claim, so it is capped before memory is reserved for it.
    if (mail.m_header.m_uPayloadSize > kMostPayload) {
        why = "备份库邮件太大";
        return false;
    }
    payload.reserve(static_cast<std::size_t>(mail.m_header.m_uPayloadSize));
    CBufferSink sink(payload, static_cast<std::size_t>(mail.m_header.m_uPayloadSize));
    CAttachmentDecoder decoder(RepoAttachmentName(mail.m_header), sink);
    const bool retrieved = session.Retrieve(mail.m_nMessage, decoder);
    // Asked even when the retrieval failed, since only the outcome tells whether the sink refused
    // the data.
    const CAttachmentDecoder::EOutcome outcome = decoder.Finish();
    // A full sink can end the retrieval too; that case goes on to the next check, which names the
    // oversized mail instead of a session failure.
    if (!retrieved && outcome != CAttachmentDecoder::EOutcome::SinkFailed) {
        why = session.FailureReason();
        return false;
    }
    if (outcome != CAttachmentDecoder::EOutcome::Decoded) {
        why = outcome == CAttachmentDecoder::EOutcome::SinkFailed ? "备份库邮件比信头说的大" : decoder.Reason();
        return false;
    }
    // The sink stops only what is too long; an attachment that ended early is caught here.
    if (payload.size() != mail.m_header.m_uPayloadSize) {
        why = kDigestDiffers;
        return false;
    }
    return true;
}

bool CheckRepoPayload(const SRepoMail& mail, const Bytes& payload, std::string& why)
{
    // The size is compared first, which spares the hash when it already differs.
    if (payload.size() != mail.m_header.m_uPayloadSize || Sha256Of(payload) != mail.m_header.m_payloadSha) {
        why = kDigestDiffers;
        return false;
    }
    return true;
}

std::vector<CRepoKey> OpenRepoKeys(IBackupMailbox& session, const CRepoCatalog& catalog, std::uint32_t qq, CSealKeyCache& keys)
{
    std::vector<CRepoKey> opened;
    std::size_t tried = 0;
    for (const SRepoMail& mail : catalog.Keys()) {
        if (tried == kMostKeyMailsTried || IsThreadCancelled() || !session.IsUsable())
            break;
        // Counted before the fetch, so mails that fail use up the allowance as well.
        ++tried;
        Bytes payload;
        std::string why;
        if (!FetchRepoPayload(session, mail, payload, why))
            continue;
        std::optional<SSealParams> params = KeyMailParams(payload);
        if (!params)
            continue;
        const CSealKey* wrapping = keys.Key(*params, why);
        if (wrapping == nullptr)
            continue;
        // Several mails may carry the same key id; the first that opens is kept and later ones are
        // dropped.
        if (std::optional<CRepoKey> key = CRepoKey::OpenKeyMail(payload, qq, mail.m_header.m_id, *wrapping))
            if (KeyFor(mail.m_header, opened) == nullptr)
                opened.push_back(std::move(*key));
    }
    return opened;
}

const CRepoKey* KeyFor(const SRepoHeader& header, const std::vector<CRepoKey>& keys)
{
    // A key mail is matched by its own id, other mails by the key they name. The pointer returned
    // leads into keys and lasts only while that vector is unchanged.
    const std::optional<RepoId> wanted = header.m_eKind == ERepoKind::Key ? std::optional(header.m_id) : header.m_key;
    if (!wanted)
        return nullptr;
    for (const CRepoKey& key : keys)
        if (key.Id() == *wanted)
            return &key;
    return nullptr;
}

CSnapshotReader::CSnapshotReader(IBackupMailbox& session, const CRepoCatalog& catalog, const std::vector<CRepoKey>& keys,
                                 const std::map<int, SSnapshotFacts>* facts)
    : m_session(session), m_catalog(catalog), m_keys(keys), m_pFacts(facts)
{
}

const SSnapshot* CSnapshotReader::Read(const SRepoMail& mail, std::string& why, int& parentMail)
{
    return ReadLink(mail, 0, why, parentMail);
}

std::optional<SSnapshot> CSnapshotReader::Take()
{
    std::optional<SSnapshot> taken = std::move(m_held);
    // A moved-from optional still counts as filled; without the reset the next read of the same
    // mail would return an emptied snapshot.
    m_held.reset();
    return taken;
}

// Null means nothing is known about the message, which differs from an entry saying it did not
// resolve.
const SSnapshotFacts* CSnapshotReader::Told(int message) const
{
    if (m_pFacts == nullptr)
        return nullptr;
    auto it = m_pFacts->find(message);
    return it == m_pFacts->end() ? nullptr : &it->second;
}

// Overwrites the snapshot held before, so pointers returned earlier now show this one. A parent
// must be fully used before its child is held.
const SSnapshot* CSnapshotReader::Hold(const SRepoMail& mail, SSnapshot snapshot)
{
    m_held = std::move(snapshot);
    m_nHeld = mail.m_nMessage;
    return &*m_held;
}

// Opens the mail's record, gets its parent by recursion, then resolves the record against it. With
// mail 5 based on 3 and 3 on 1, nothing held: 1 is held first, 3 is resolved against it and
// replaces it, then 5 replaces 3. Reading 7, based on 5, afterwards fetches only 7.
const SSnapshot* CSnapshotReader::ReadLink(const SRepoMail& mail, std::uint32_t depth, std::string& why, int& parentMail)
{
    parentMail = 0;
    if (m_held && m_nHeld == mail.m_nMessage)
        return &*m_held;
    const SRepoHeader& h = mail.m_header;
    const CRepoKey* key = KeyFor(h, m_keys);
    // Without the key the mail could not be opened, so it is not fetched.
    if (h.IsSealed() && key == nullptr) {
        why = std::string(kSealFailureReason);
        return nullptr;
    }
    const SSnapshotFacts* told = Told(mail.m_nMessage);
    const int knownParent = told != nullptr && told->m_bResolved ? told->m_nParent : 0;
    if (told != nullptr && told->m_bResolved && knownParent != m_nHeld)
        m_held.reset(); // known not to be its parent: its list need not stand beside this one's
    std::optional<SSnapshotRecord> record;
    {
        // Scoped so the payload is freed before the recursion; otherwise each link of a long chain
        // would keep its own in memory.
        Bytes payload;
        if (!FetchRepoPayload(m_session, mail, payload, why))
            return nullptr;
        record = OpenSnapshot(payload, h.m_uQQ, h.m_strFile, h.m_id, h.m_uSequence, key, why);
    }
    if (!record)
        return nullptr;
    SSnapshot snapshot;
    if (!record->m_head.m_parent) {
        m_held.reset(); // its list need not stand beside another one
        return ResolveSnapshot(*record, nullptr, snapshot, why) ? Hold(mail, std::move(snapshot)) : nullptr;
    }
    // Bounds the recursion whatever parents the records name. A snapshot that stands alone has
    // returned already, so one at exactly this depth is still accepted.
    if (depth >= kMaxChainDepth) {
        why = "快照链太长";
        return nullptr;
    }
    // Any copy of the parent that opens and agrees will do.
    std::string parentWhy = "快照缺少它所依据的上一个快照";
    for (const SRepoMail& parent : m_catalog.Claimants(ERepoKind::Snapshot, h.m_strFile, *record->m_head.m_parent)) {
        if (parent.m_header.IsSealed() != h.IsSealed() || parent.m_header.m_uSequence != record->m_head.m_uParentSequence ||
            (knownParent != 0 && parent.m_nMessage != knownParent))
            continue;
        // The earlier reading's reason is passed on without fetching the parent again.
        if (const SSnapshotFacts* parentTold = Told(parent.m_nMessage); parentTold != nullptr && !parentTold->m_bResolved) {
            parentWhy = parentTold->m_strWhy;
            continue;
        }
        int grandparent = 0;
        const SSnapshot* base = ReadLink(parent, depth + 1, parentWhy, grandparent);
        // A copy that fails in either step only leaves its reason in parentWhy, and the next
        // claimant is tried.
        if (base != nullptr && ResolveSnapshot(*record, base, snapshot, parentWhy)) {
            parentMail = parent.m_nMessage;
            return Hold(mail, std::move(snapshot));
        }
        if (!m_session.IsUsable() || IsThreadCancelled())
            break;
    }
    why = parentWhy;
    return nullptr;
}

std::optional<SSnapshot> LoadSnapshot(IBackupMailbox& session, const CRepoCatalog& catalog, const SRepoMail& mail,
                                      const std::vector<CRepoKey>& keys, std::string& why)
{
    CSnapshotReader reader(session, catalog, keys);
    int parent = 0;
    // The pointer from Read would die with the reader, so the snapshot is moved out.
    return reader.Read(mail, why, parent) != nullptr ? reader.Take() : std::nullopt;
}

} // namespace yunxia
