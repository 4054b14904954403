/*
 * Checks which backup CBackupSelector offers from a mailbox read newest first, and what it reports
 * about those it passes over. Short tokens are turned into volume headers, and a helper plays the
 * part of the caller: it adds entries one at a time, asks for candidates after each, reports
 * failures, and after the scan answers the question about unsealed backups. A table of mailboxes
 * runs through that helper; the other tests drive the selector directly, where exact message
 * numbers, altered headers or sizes matter.
 */
#include <gtest/gtest.h>

#include <set>

#include "volumes/BackupSelector.h"
#include "volumes/SealLayout.h"

namespace yunxia::test {
namespace {

// A mailbox entry: "S" a written-format single mail; "A2/3" volume 2 of 3 of plain set a;
// a trailing "*" makes the set sealed, a trailing "u" puts it on user.db instead of msg.db.
SVolumeHeader VolumeFromToken(const std::string& token)
{
    // For "A2/3" the set id is 32 times a, the index 2 and the count 3. stoul() stops at the first
    // character that is not a digit, so "B1/3*" and "C1/1u" still give counts of 3 and 1. A token
    // without a slash must not come here; RunMailbox sends "S" to AddSingle instead.
    SVolumeHeader h;
    h.m_strSetId = std::string(32, static_cast<char>(std::tolower(token[0])));
    h.m_uQQ = 123456;
    h.m_strFile = token.find('u') != std::string::npos ? "user.db" : "msg.db";
    std::size_t slash = token.find('/');
    h.m_uIndex = static_cast<std::uint32_t>(std::stoul(token.substr(1, slash - 1)));
    h.m_uCount = static_cast<std::uint32_t>(std::stoul(token.substr(slash + 1)));
    if (token.find('*') != std::string::npos) {
        // Chunks of 1024 bytes: volume 1 holds the stream header and a chunk, the last 100 bytes.
        SSealParams seal;
        seal.m_uChunkSize = 1024;
        h.m_seal = seal;
        // For three volumes the plain size is 2 * 1024 + 100 = 2148 bytes, and the payloads are 24
        // + 1041 = 1065, 1041 and 117, together 2223. A set of one volume carries the whole sealed
        // stream, so its payload is the sealed size itself.
        h.m_uSealedSize = SealedSize(1024 * (h.m_uCount - 1) + 100, 1024);
        h.m_uPayloadSize = h.m_uCount == 1 ? h.m_uSealedSize : h.m_uIndex == 1 ? 24 + 1041 : h.m_uIndex < h.m_uCount ? 1041 : 117;
    } else {
        h.m_uFileSize = 10 * h.m_uCount;
        h.m_uPayloadSize = 10;
    }
    return h;
}

struct SRun {
    std::string m_strWinner;         // "a" for a set, "#N" for the single mail N; empty: none
    std::size_t m_uLookedAt = 0;     // messages looked at when the winner was offered
    std::vector<std::string> m_tried;
    std::vector<std::string> m_skipped;
    bool m_bNeedsPassphrase = false;
    bool m_bSealedFailed = false;
};

// decide: the answer when unsealed backups await a decision (-1: none expected).
SRun RunMailbox(const std::vector<std::string>& mailbox, bool passphrase, const std::set<std::string>& failing,
    EUnsealed unsealed = EUnsealed::Take, int decide = -1)
{
    CBackupSelector selector(123456, "msg.db", passphrase, unsealed);
    SRun run;
    // Takes candidates until one is not in failing or none is left. Fail() is what lets the
    // selector move on to the next; a winner is kept by not calling it.
    auto tryCandidates = [&] {
        while (auto candidate = selector.Next()) {
            std::string name = candidate->m_bSet ? candidate->m_volumes.front().m_header.m_strSetId.substr(0, 1)
                                                 : std::string("#").append(std::to_string(candidate->m_nNewest));
            run.m_tried.push_back(name);
            if (failing.count(name) == 0) {
                run.m_strWinner = name;
                return true;
            }
            selector.Fail("校验失败");
        }
        return false;
    };
    // Messages are numbered downwards because the list is newest first and the newest has the
    // highest number: { "S", "S" } becomes 2, then 1, so "#2" names the newer mail.
    int message = static_cast<int>(mailbox.size());
    bool won = false;
    for (const std::string& token : mailbox) {
        EXPECT_TRUE(token == "S" ? selector.AddSingle(message) : selector.AddVolume(message, VolumeFromToken(token)));
        --message;
        ++run.m_uLookedAt;
        if ((won = tryCandidates()))
            break;
    }
    if (!won) {
        // Candidates held back by an incomplete newer set can be offered only now, when no further
        // volume can arrive.
        selector.EndOfScan();
        tryCandidates();
        EXPECT_EQ(selector.AwaitsUnsealedDecision(), decide >= 0);
        if (selector.AwaitsUnsealedDecision()) {
            EXPECT_TRUE(selector.Settled());
            // 1 allows the unsealed backups; 0 refuses them, and they end up among the skipped.
            // tryCandidates then runs again to take what was allowed.
            selector.DecideUnsealed(decide == 1);
            tryCandidates();
        }
    }
    EXPECT_TRUE(selector.Settled());
    for (const SSkipped& s : selector.TakeSkipped())
        run.m_skipped.push_back(s.m_strReason);
    run.m_bNeedsPassphrase = selector.SkippedForPassphrase();
    run.m_bSealedFailed = selector.SealedFailed();
    return run;
}

TEST(CBackupSelectorTest, OffersTheNewestCompleteBackupAsSoonAsItIsSafe)
{
    using Strings = std::vector<std::string>;
    // Example: { A2/2, S, A1/2 } gets the numbers 3, 2, 1. The single mail 2 has to wait, because
    // set a has a volume in message 3 and may still become complete; message 1 completes it, so a
    // wins after three messages. In { A2/2, S, S } that never happens, and #2 is offered only
    // after the scan.
    struct Case {
        const char* what;
        Strings mailbox; // newest first
        bool passphrase;
        std::set<std::string> failing;
        std::string winner;
        std::size_t lookedAt;
        Strings tried;
        Strings skipped; // a part of each reason, in order
        EUnsealed unsealed = EUnsealed::Take;
        int decide = -1;
    } cases[] = {
        { "written mails only: the newest at once", { "S", "S" }, false, {}, "#2", 1, { "#2" }, {} },
        { "a failed single: the next older", { "S", "S" }, false, { "#2" }, "#1", 2, { "#2", "#1" }, { "校验失败" } },
        { "a complete set as soon as complete", { "A2/2", "A1/2", "S" }, false, {}, "a", 2, { "a" }, {} },
        { "newest single before an older set", { "S", "A2/2", "A1/2" }, false, {}, "#3", 1, { "#3" }, {} },
        { "a set is as new as its newest volume", { "A2/2", "S", "A1/2" }, false, {}, "a", 3, { "a" }, {} },
        { "missing volume: the older set after the whole scan", { "A3/3", "A1/3", "B2/2", "B1/2", "S" }, false, {}, "b", 5,
          { "b" }, { "分卷不全" } },
        { "an incomplete newer set holds back an older single", { "A2/2", "S", "S" }, false, {}, "#2", 3, { "#2" },
          { "分卷不全" } },
        { "an exact copy of a volume counts once", { "A2/2", "A2/2", "A1/2", "S" }, false, {}, "a", 3, { "a" }, {} },
        { "set fields disagree: two variants, neither complete", { "A2/2", "A1/3", "S" }, false, {}, "#1", 3, { "#1" },
          { "分卷不全", "分卷不全" } },
        { "a damaged set: the next older", { "A2/2", "A1/2", "B2/2", "B1/2" }, false, { "a" }, "b", 4, { "a", "b" },
          { "校验失败" } },
        { "another file's volumes are not candidates", { "C1/1u", "S" }, false, {}, "#1", 2, { "#1" }, {} },
        { "passphrase: plain mails and plain sets skipped", { "S", "A2/2", "A1/2", "B1/1*" }, true, {}, "b", 4, { "b" },
          { "未加密", "未加密" } },
        { "passphrase: a sealed set of volumes", { "B2/3*", "B3/3*", "B1/3*" }, true, {}, "b", 3, { "b" }, {} },
        { "no passphrase: sealed sets skipped", { "B1/1*", "S" }, false, {}, "#1", 2, { "#1" }, { "需要备份口令" } },
        { "wrong passphrase on every set", { "B1/1*", "C1/1*" }, true, { "b", "c" }, "", 2, { "b", "c" },
          { "校验失败", "校验失败" } },
        { "empty mailbox", {}, false, {}, "", 0, {}, {} },
        { "held back: no sealed backup, the newest after the whole scan", { "S", "S" }, false, {}, "#2", 2, { "#2" }, {},
          EUnsealed::HoldBack },
        { "held back: a newer plain mail beside sealed sets is refused", { "S", "B1/1*", "S" }, false, {}, "", 3, {},
          { "需要备份口令", "邮箱中有加密", "邮箱中有加密" }, EUnsealed::HoldBack, 0 },
        { "held back: older plain mails below newer sealed ones are refused", { "B1/1*", "A2/2", "A1/2" }, false, {}, "",
          3, {}, { "需要备份口令", "邮箱中有加密" }, EUnsealed::HoldBack, 0 },
        { "held back: taken when the user allows it", { "S", "B1/1*", "S" }, false, {}, "#3", 3, { "#3" },
          { "需要备份口令" }, EUnsealed::HoldBack, 1 },
        { "held back: an incomplete plain set asks nothing", { "B1/1*", "A2/2" }, false, {}, "", 2, {},
          { "需要备份口令", "分卷不全" }, EUnsealed::HoldBack },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SRun run = RunMailbox(c.mailbox, c.passphrase, c.failing, c.unsealed, c.decide);
        EXPECT_EQ(run.m_strWinner, c.winner);
        EXPECT_EQ(run.m_uLookedAt, c.lookedAt);
        EXPECT_EQ(run.m_tried, c.tried);
        ASSERT_EQ(run.m_skipped.size(), c.skipped.size()) << (run.m_skipped.empty() ? "" : run.m_skipped[0]);
        for (std::size_t i = 0; i < c.skipped.size(); ++i)
            EXPECT_NE(run.m_skipped[i].find(c.skipped[i]), std::string::npos) << run.m_skipped[i];
    }
    // A sealed set passed over for lack of a passphrase sets the first flag, even when an unsealed
    // backup wins; a sealed set that was tried and failed sets the second.
    EXPECT_TRUE(RunMailbox({ "B1/1*", "S" }, false, {}).m_bNeedsPassphrase);
    EXPECT_FALSE(RunMailbox({ "S" }, false, {}).m_bNeedsPassphrase);
    EXPECT_TRUE(RunMailbox({ "B1/1*" }, true, { "b" }).m_bSealedFailed);
    EXPECT_TRUE(RunMailbox({ "S", "B1/1*" }, false, {}, EUnsealed::HoldBack, 0).m_bNeedsPassphrase);
}

// Volumes that claim a place in a genuine set do not veto it: each differing variant and each
// alternative volume is tried until one opens.
TEST(CBackupSelectorTest, PlantedVolumesAreCandidatesNotVetoes)
{
    SVolumeHeader a1 = VolumeFromToken("A1/2*"), a2 = VolumeFromToken("A2/2*");
    SVolumeHeader forgedSameFields = a2;
    // The flipped bit makes this a different volume 2 of the same set, while forgedOwnFields, with
    // its own salt and a count of 1, forms a separate variant under the same id.
    forgedSameFields.m_payloadSha[0] ^= 1;
    SVolumeHeader forgedOwnFields = VolumeFromToken("A1/1*");
    forgedOwnFields.m_seal->m_salt[0] = 7;

    CBackupSelector selector(123456, "msg.db", true, EUnsealed::HoldBack);
    selector.AddVolume(9, forgedOwnFields);  // newest: a one-volume set under the genuine id
    selector.AddVolume(8, forgedSameFields); // a second volume 2, same set-wide fields
    selector.AddVolume(7, a2);
    selector.AddVolume(6, a1);
    selector.AddVolume(5, a1); // an exact copy, older
    std::vector<std::vector<int>> tried;
    while (auto candidate = selector.Next()) {
        std::vector<int> messages;
        for (const SVolumeRef& v : candidate->m_volumes)
            messages.push_back(v.m_nMessage);
        tried.push_back(messages);
        // Volume 1 comes from message 5, the older of the two exact copies, and volume 2 from 7
        // rather than 8. Breaking here without Fail() stands for the backup having opened.
        if (messages == std::vector<int>{ 5, 7 })
            break;
        selector.Fail("备份口令错误");
    }
    // The forged variant first (newest), then the genuine volume 2 (older) before the planted one.
    EXPECT_EQ(tried, (std::vector<std::vector<int>>{ { 9 }, { 5, 7 } }));
}

TEST(CBackupSelectorTest, HandsOutTheSetInIndexOrder)
{
    CBackupSelector selector(123456, "msg.db", false, EUnsealed::Take);
    EXPECT_TRUE(selector.AddVolume(9, VolumeFromToken("A3/3")));
    EXPECT_TRUE(selector.AddVolume(7, VolumeFromToken("A1/3")));
    // Numbers must fall with each call, though gaps are allowed: after 9 and 7 another 7 is
    // refused.
    EXPECT_FALSE(selector.AddSingle(7)); // not older than the last
    EXPECT_FALSE(selector.Next());
    EXPECT_TRUE(selector.AddVolume(4, VolumeFromToken("A2/3")));
    auto candidate = selector.Next();
    ASSERT_TRUE(candidate);
    // The set counts as new as message 9, although that holds volume 3. The volumes themselves
    // come as 1, 2, 3, which here means messages 7, 4, 9.
    EXPECT_EQ(candidate->m_nNewest, 9);
    std::vector<int> messages;
    for (const SVolumeRef& v : candidate->m_volumes)
        messages.push_back(v.m_nMessage);
    EXPECT_EQ(messages, (std::vector<int>{ 7, 4, 9 }));
    EXPECT_EQ(candidate->PayloadSizes(), (std::vector<std::uint64_t>{ 10, 10, 10 }));
    EXPECT_FALSE(selector.Next()); // handed out and not failed: it won
}

TEST(CBackupSelectorTest, SkipsASetWhoseSizesDoNotAddUp)
{
    CBackupSelector selector(123456, "msg.db", false, EUnsealed::Take);
    SVolumeHeader a = VolumeFromToken("A1/2"), b = VolumeFromToken("A2/2");
    // Both headers state a file size of 20, but the payloads now make 10 + 11 = 21, so the set is
    // refused although no volume is missing.
    b.m_uPayloadSize = 11;
    selector.AddVolume(2, a);
    selector.AddVolume(1, b);
    selector.EndOfScan();
    EXPECT_FALSE(selector.Next());
    auto skipped = selector.TakeSkipped();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].m_nMessage, 2);
    EXPECT_EQ(skipped[0].m_strSetId, a.m_strSetId);
    EXPECT_NE(skipped[0].m_strReason.find("大小"), std::string::npos);
}

} // namespace
} // namespace yunxia::test
