/*
 * Turns the chunk list of one backup into compact bytes and back. EncodeSnapshot has ListRuns
 * compare the list with the parent's, writes the resulting runs, compresses them and, given a key,
 * seals them. Reading takes two steps: OpenSnapshot undoes this and validates the record on its
 * own, then ResolveSnapshot fills the copied runs from the parent. That parent must already be
 * resolved, so a chain is rebuilt from its standalone snapshot forward.
 */
#include "repo/Snapshot.h"

#include "repo/Compression.h"
#include "repo/Pack.h"

#include <cstring>

namespace yunxia {

namespace {

constexpr std::string_view kMagic = "YXSN";

// Sealed as additional data, so a snapshot presented under another number, file, id, sequence or
// key fails to open. The text must stay identical on both sides.
std::string Binding(std::uint32_t qq, const std::string& file, const RepoId& id, std::uint64_t sequence, const RepoId& key)
{
    return "yunxia-snapshot 1\nqq=" + std::to_string(static_cast<std::int32_t>(qq)) + "\nfile=" + file +
        "\nsnapshot=" + RepoIdText(id) + "\nsequence=" + std::to_string(sequence) + "\nkey=" + RepoIdText(key) + "\n";
}

// Listed runs: consecutive chunks that are not the parent's in place and share one pack.
void ListRuns(const SSnapshot& s, const SSnapshot* parent, SSnapshotRecord& record)
{
    // Packs are numbered in order of first use. Copied chunks do not come through here, so a pack
    // that appears just in copied runs is left out of the list.
    auto packIndex = [&record](const RepoId& pack) {
        for (std::size_t i = 0; i < record.m_aPacks.size(); ++i)
            if (record.m_aPacks[i] == pack)
                return static_cast<std::uint32_t>(i);
        record.m_aPacks.push_back(pack);
        return static_cast<std::uint32_t>(record.m_aPacks.size() - 1);
    };
    // A chunk counts as copied when both its id and its pack equal the parent's at the same index.
    // With parent A B C D in pack P and new list A B X D, X being in pack Q, the runs are copy 2,
    // listed 1 from Q, copy 1.
    for (std::size_t i = 0; i < s.m_chunks.size(); ++i) {
        const bool copy = parent != nullptr && i < parent->m_chunks.size() && parent->m_chunks[i] == s.m_chunks[i]
            && parent->m_packs[i] == s.m_packs[i];
        const std::uint32_t pack = copy ? 0 : packIndex(s.m_packs[i]);
        if (record.m_runs.empty() || record.m_runs.back().m_bCopy != copy || (!copy && record.m_runs.back().m_uPack != pack))
            record.m_runs.push_back({ copy, 0, pack, {} });
        SSnapshotRecord::SRun& run = record.m_runs.back();
        ++run.m_uLength;
        if (!copy)
            run.m_ids.push_back(s.m_chunks[i]);
    }
}

} // namespace

Bytes EncodeSnapshot(const SSnapshot& s, const SSnapshot* parent, const CRepoKey* key)
{
    // A parent at depth 30 gives a child at depth 31; one at depth 31 is dropped, and the new
    // snapshot stands alone at depth 0. OpenSnapshot refuses depth 32 and above, so the two limits
    // must agree.
    if (parent != nullptr && parent->m_uDepth + 1 >= kMaxChainDepth)
        parent = nullptr;
    SSnapshotRecord record;
    ListRuns(s, parent, record);

    // A standalone listing of a 1 GiB file is 8 MiB: reserved exactly, never copied whole again.
    std::size_t listed = 0;
    // Each run takes a kind byte and a 4-byte length; a listed run adds a 4-byte pack index and 32
    // bytes per chunk id.
    for (const SSnapshotRecord::SRun& run : record.m_runs)
        listed += 1 + 4 + (run.m_bCopy ? 0 : 4 + 32 * run.m_ids.size());
    Bytes plain;
    plain.reserve(128 + s.m_strFile.size() + 16 * record.m_aPacks.size() + listed);
    CByteWriter w(plain);
    w.Raw({ reinterpret_cast<const unsigned char*>(kMagic.data()), kMagic.size() });
    w.U8(1);
    w.U32(s.m_uQQ);
    w.Text(s.m_strFile);
    w.U64(s.m_uTime);
    w.U64(s.m_uSequence);
    w.Raw(s.m_id);
    // Without a parent the id, sequence and depth are still written, as zeros, so the fields after
    // them keep their places for the reader.
    w.U8(parent != nullptr ? 1 : 0);
    w.Raw(parent != nullptr ? parent->m_id : RepoId {});
    w.U64(parent != nullptr ? parent->m_uSequence : 0);
    w.U32(parent != nullptr ? parent->m_uDepth + 1 : 0);
    w.U64(s.m_uFileSize);
    w.Raw(s.m_fileSha);
    w.U32(s.m_uChunkSize);
    w.U32(static_cast<std::uint32_t>(record.m_aPacks.size()));
    for (const RepoId& pack : record.m_aPacks)
        w.Raw(pack);
    w.U32(static_cast<std::uint32_t>(record.m_runs.size()));
    for (const SSnapshotRecord::SRun& run : record.m_runs) {
        w.U8(run.m_bCopy ? 0 : 1);
        w.U32(run.m_uLength);
        if (!run.m_bCopy) {
            w.U32(run.m_uPack);
            for (const ChunkId& id : run.m_ids)
                w.Raw(id);
        }
    }
    // Releases the run lists before compression, and plain after it, to keep peak memory down for
    // large files.
    record = SSnapshotRecord();
    Bytes body;
    // Sealing adds 40 bytes, a 24-byte nonce and a 16-byte tag, so with 64 spare Seal can grow the
    // body without reallocating it.
    body.reserve(1 + 8 + CompressedBound(plain.size()) + 64); // and the seal's overhead
    CByteWriter b(body);
    // A placeholder for the codec, which is known once compression has run. The assignment below
    // evaluates its right side first, so body[0] is looked up after body has been filled.
    b.U8(0);
    b.U64(plain.size());
    body[0] = static_cast<std::uint8_t>(CompressIfSmaller(plain, body));
    plain = Bytes();
    if (key == nullptr)
        return body;
    return key->Seal(std::move(body), Binding(s.m_uQQ, s.m_strFile, s.m_id, s.m_uSequence, key->Id()));
}

std::optional<SSnapshotRecord> OpenSnapshot(std::span<const unsigned char> payload, std::uint32_t qq,
                                            const std::string& file, const RepoId& id, std::uint64_t sequence,
                                            const CRepoKey* key, std::string& why)
{
    std::optional<Bytes> opened;
    if (key != nullptr) {
        opened = key->Open(Bytes(payload.begin(), payload.end()), Binding(qq, file, id, sequence, key->Id()));
        if (!opened) {
            why = "快照无法解密（口令错误、被改动或不属于这个文件）";
            return std::nullopt;
        }
        // The view now points into opened, which therefore has to live until decompression is
        // done.
        payload = *opened;
    }
    // Set in advance as the reason for the plain failure returns below; a mismatch with the header
    // replaces it, and success clears it.
    why = "快照格式不对";
    CByteReader outer(payload);
    const auto codec = static_cast<ECodec>(outer.U8());
    // The size is a claim from the input, so it is bounded before Decompress gets it.
    const std::uint64_t rawSize = outer.U64();
    // A listing of the largest file we accept, with room to spare.
    if (outer.Failed() || rawSize > (kMaxRepoFileSize / kChunkSize) * 40 + 4096 || rawSize > (1ull << 31))
        return std::nullopt;
    std::optional<Bytes> plain = Decompress(codec, outer.Raw(outer.Left()), static_cast<std::size_t>(rawSize));
    if (!plain)
        return std::nullopt;

    SSnapshotRecord record;
    SSnapshot& h = record.m_head;
    CByteReader r(*plain);
    auto magic = r.Raw(kMagic.size());
    if (r.Failed() || std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0 || r.U8() != 1)
        return std::nullopt;
    h.m_uQQ = r.U32();
    h.m_strFile = r.Text();
    h.m_uTime = r.U64();
    h.m_uSequence = r.U64();
    r.Array(h.m_id);
    const std::uint8_t hasParent = r.U8();
    RepoId parent {};
    r.Array(parent);
    if (hasParent == 1)
        h.m_parent = parent;
    h.m_uParentSequence = r.U64();
    h.m_uDepth = r.U32();
    h.m_uFileSize = r.U64();
    r.Array(h.m_fileSha);
    h.m_uChunkSize = r.U32();
    // A zero chunk size must be refused here because ChunkCount divides by it. Depth 0 and having
    // no parent must go together.
    if (r.Failed() || hasParent > 1 || h.m_uFileSize > kMaxRepoFileSize || h.m_uChunkSize == 0
        || h.m_uChunkSize > kMaxChunkSize || h.m_uDepth >= kMaxChainDepth || (hasParent == 0) != (h.m_uDepth == 0))
        return std::nullopt;
    // For an unsealed snapshot this comparison is what ties the content to the caller's arguments.
    // Requiring a smaller parent sequence keeps a chain of parents from looping.
    if (h.m_uQQ != qq || h.m_strFile != file || h.m_id != id || h.m_uSequence != sequence
        || (h.m_parent && h.m_uParentSequence >= h.m_uSequence)) {
        why = "快照内容与信头不符";
        return std::nullopt;
    }
    // The count is held against the bytes left before resizing: with 100 bytes left, at most 6
    // packs of 16 bytes can follow.
    const std::uint32_t packs = r.U32();
    if (r.Failed() || packs > r.Left() / 16)
        return std::nullopt;
    record.m_aPacks.resize(packs);
    for (RepoId& pack : record.m_aPacks)
        r.Array(pack);
    // The shortest run, a copied one, takes 5 bytes, which bounds the count before reserve.
    const std::uint32_t runs = r.U32();
    if (r.Failed() || runs > r.Left() / 5)
        return std::nullopt;
    std::uint64_t covered = 0;
    record.m_runs.reserve(runs);
    for (std::uint32_t i = 0; i < runs; ++i) {
        SSnapshotRecord::SRun run;
        const std::uint8_t kind = r.U8();
        run.m_bCopy = kind == 0;
        run.m_uLength = r.U32();
        // ResolveSnapshot dereferences the parent for a copied run without a check of its own, so
        // a copy in a standalone snapshot must fail here.
        if (r.Failed() || kind > 1 || run.m_uLength == 0 || (run.m_bCopy && !h.m_parent))
            return std::nullopt;
        if (!run.m_bCopy) {
            run.m_uPack = r.U32();
            // ResolveSnapshot indexes the pack list with this value unchecked.
            if (r.Failed() || run.m_uPack >= packs || run.m_uLength > r.Left() / 32)
                return std::nullopt;
            run.m_ids.resize(run.m_uLength);
            for (ChunkId& chunk : run.m_ids)
                r.Array(chunk);
        }
        covered += run.m_uLength;
        record.m_runs.push_back(std::move(run));
    }
    // The runs must add up to the file exactly: 10000 bytes in chunks of 4096 need 3. Leftover
    // bytes are refused too.
    if (!r.AtEnd() || covered != h.ChunkCount())
        return std::nullopt;
    why.clear();
    return record;
}

// Expects a record that passed OpenSnapshot. out must be a different object from parent, because
// its lists are cleared before the parent's are read. On failure out may be partly filled.
bool ResolveSnapshot(const SSnapshotRecord& record, const SSnapshot* parent, SSnapshot& out, std::string& why)
{
    const SSnapshot& h = record.m_head;
    if (h.m_parent.has_value() != (parent != nullptr)) {
        why = "快照缺少它所依据的上一个快照";
        return false;
    }
    if (parent != nullptr
        && (parent->m_id != *h.m_parent || parent->m_uSequence != h.m_uParentSequence || parent->m_uQQ != h.m_uQQ
            || parent->m_strFile != h.m_strFile || parent->m_uChunkSize != h.m_uChunkSize
            || parent->m_uDepth + 1 != h.m_uDepth)) {
        why = "快照与它所依据的上一个快照不符";
        return false;
    }
    out = h;
    out.m_chunks.clear();
    out.m_packs.clear();
    for (const SSnapshotRecord::SRun& run : record.m_runs) {
        // The chunks placed so far give the index of the next one, and a copied run takes the
        // parent's entries from that same index.
        const std::size_t at = out.m_chunks.size();
        if (run.m_bCopy) {
            // The parent's file may have been shorter, which could not be checked before the
            // parent was at hand.
            if (at + run.m_uLength > parent->m_chunks.size()) {
                why = "快照与它所依据的上一个快照不符";
                return false;
            }
            out.m_chunks.insert(out.m_chunks.end(), parent->m_chunks.begin() + at, parent->m_chunks.begin() + at + run.m_uLength);
            out.m_packs.insert(out.m_packs.end(), parent->m_packs.begin() + at, parent->m_packs.begin() + at + run.m_uLength);
        } else {
            out.m_chunks.insert(out.m_chunks.end(), run.m_ids.begin(), run.m_ids.end());
            // The run's single pack is repeated for each of its chunks, keeping m_packs parallel
            // to m_chunks.
            out.m_packs.insert(out.m_packs.end(), run.m_uLength, record.m_aPacks[run.m_uPack]);
        }
    }
    return true;
}

} // namespace yunxia
