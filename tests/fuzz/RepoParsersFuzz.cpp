// libFuzzer target for what an incremental restore reads from the mailbox: the repository
// header fields, a pack's table, a snapshot (alone and against a parent) and a key mail's
// costs. The first byte picks the parser; the rest is its input. A header the parser takes must
// come out of the writer again unchanged. Seeds in corpus/repo_parsers; scripts/fuzz runs it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "repo/Pack.h"
#include "repo/RepoCatalog.h"
#include "repo/RepoHeader.h"
#include "repo/Snapshot.h"

namespace {

using namespace yunxia;

RepoId Filled(unsigned char byte)
{
    RepoId id;
    id.fill(byte);
    return id;
}

// The parent the snapshot seeds are written against: 8 chunks, sequence 1.
const SSnapshot& Parent()
{
    static const SSnapshot parent = [] {
        SSnapshot s;
        s.m_uQQ = 123456;
        s.m_strFile = "msg.db";
        s.m_uSequence = 1;
        s.m_id = Filled(0x33);
        s.m_uFileSize = 8 * kChunkSize;
        for (unsigned char i = 0; i < 8; ++i) {
            s.m_chunks.push_back(ChunkId { i });
            s.m_packs.push_back(Filled(0x11));
        }
        return s;
    }();
    return parent;
}

void Headers(std::string_view text)
{
    const SRepoParse parsed = ParseRepoHeaders(text);
    if (parsed.m_eStatus == ERepoParse::Invalid && parsed.m_strError.empty())
        std::abort();
    CRepoCatalog catalog(parsed.m_header.m_uQQ);
    if (catalog.Add(1, text) != (parsed.m_eStatus != ERepoParse::NotRepo))
        std::abort();
    if (parsed.m_eStatus != ERepoParse::Ok)
        return;
    const SRepoHeader& h = parsed.m_header;
    const SRepoParse again = ParseRepoHeaders(*RepoHeaderLines(h));
    const SRepoHeader& a = again.m_header;
    if (again.m_eStatus != ERepoParse::Ok || a.m_eKind != h.m_eKind || a.m_uQQ != h.m_uQQ || a.m_strFile != h.m_strFile
        || a.m_id != h.m_id || a.m_key != h.m_key || a.m_uSequence != h.m_uSequence || a.m_uPayloadSize != h.m_uPayloadSize
        || a.m_payloadSha != h.m_payloadSha)
        std::abort();
}

void PackTable(std::span<const unsigned char> payload)
{
    std::string why;
    const std::optional<SOpenedPack> pack = OpenPack(Bytes(payload.begin(), payload.end()), 123456, "msg.db", Filled(0x11), nullptr, why);
    if (!pack) {
        if (why.empty())
            std::abort();
        return;
    }
    for (const SPackEntry& entry : pack->m_entries)
        pack->Chunk(entry, CChunkIds(nullptr));
}

void SnapshotListing(std::span<const unsigned char> payload)
{
    std::string why;
    const std::optional<SSnapshotRecord> record = OpenSnapshot(payload, 123456, "msg.db", Filled(0x22), 2, nullptr, why);
    if (!record)
        return;
    SSnapshot out;
    for (const SSnapshot* parent : { static_cast<const SSnapshot*>(nullptr), &Parent() })
        if (ResolveSnapshot(*record, parent, out, why)
            && (out.m_chunks.size() != out.ChunkCount() || out.m_packs.size() != out.m_chunks.size()))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const unsigned char> rest(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        Headers({ reinterpret_cast<const char*>(rest.data()), rest.size() });
        break;
    case 1:
        PackTable(rest);
        break;
    case 2:
        SnapshotListing(rest);
        break;
    default:
        KeyMailParams(rest);
        break;
    }
    return 0;
}
