/*
 * Checks how PlanVolumes cuts a payload into mails that stay under a size cap. The tests build a
 * plain or sealed set, plan it with ModelMailSize as the measuring callback, then expand the plan
 * with PlannedVolume and measure every volume with the same function. Planner and checks therefore
 * share one size model, and exact byte limits can be tested without composing a mail.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "volumes/SealLayout.h"
#include "volumes/VolumePlan.h"

namespace yunxia::test {
namespace {

// A mail of the written layout around a volume: fixed lines, the volume's own header lines
// and the base64 body in 72-column lines.
std::uint64_t ModelMailSize(const SVolumeHeader& h)
{
    const std::uint64_t p = h.m_uPayloadSize;
    // 54 payload bytes fill one 72-column line, and each line adds 2 bytes for its break. With p =
    // 1041 the body takes 4 * 347 + 2 * 20 = 1428 bytes, so the mail exceeds 2028 once the
    // subject, headers and names are added.
    return 600 + VolumeSubject(h).size() + VolumeHeaderLines(h)->size() + 2 * VolumeAttachmentName(h).size()
        + 4 * ((p + 2) / 3) + 2 * (p / 54 + 1);
}

// Version 1: every volume's header lines have the same length (version 2's last differs).
SVolumeHeader PlainSet(std::uint64_t fileSize)
{
    SVolumeHeader h;
    h.m_uFormat = kFirstVolumeFormat;
    h.m_strSetId = std::string(32, 'e');
    h.m_uQQ = 123456;
    h.m_strFile = "msg.db";
    h.m_uFileSize = fileSize;
    return h;
}

SVolumeHeader SealedSet(std::uint64_t fileSize, std::uint32_t chunk)
{
    // The plain file size stays 0; the length is carried by the sealed size set below.
    SVolumeHeader h = PlainSet(0);
    SSealParams seal;
    seal.m_uChunkSize = chunk;
    h.m_seal = seal;
    h.m_uSealedSize = SealedSize(fileSize, chunk);
    return h;
}

// Must return void because ASSERT_EQ leaves by a bare return; a failure there ends this helper,
// not the calling test.
void ExpectFits(const SVolumeHeader& set, const SVolumePlan& plan, std::uint64_t cap)
{
    std::vector<std::uint64_t> sizes = plan.PayloadSizes();
    ASSERT_EQ(sizes.size(), plan.m_uCount);
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::uint64_t(0)), set.SetTotal());
    for (std::uint32_t i = 1; i <= plan.m_uCount; ++i)
        EXPECT_LE(ModelMailSize(PlannedVolume(set, plan, i)), cap) << "volume " << i;
    if (set.IsSealed()) {
        EXPECT_TRUE(SealedSizesFit(sizes, set.m_seal->m_uChunkSize));
    }
}

TEST(CVolumePlanTest, OneVolumeExactlyAtTheCapAndTwoOneByteBelow)
{
    for (const SVolumeHeader& set : { PlainSet(100000), SealedSet(100000, 4096) }) {
        SVolumePlan whole;
        whole.m_uTotal = whole.m_uFirst = set.SetTotal();
        // The cap is measured, not hard-coded, so the boundary stays exact when header lines
        // change length.
        const std::uint64_t single = ModelMailSize(PlannedVolume(set, whole, 1));
        std::string error;
        auto fits = PlanVolumes(set, single, ModelMailSize, error);
        ASSERT_TRUE(fits) << error;
        EXPECT_EQ(fits->m_uCount, 1u);
        auto over = PlanVolumes(set, single - 1, ModelMailSize, error);
        ASSERT_TRUE(over) << error;
        EXPECT_EQ(over->m_uCount, 2u);
        ExpectFits(set, *over, single - 1);
        // A cap of 0 means no limit.
        auto unlimited = PlanVolumes(set, 0, ModelMailSize, error);
        ASSERT_TRUE(unlimited);
        EXPECT_EQ(unlimited->m_uCount, 1u);
    }
}

// Every volume fits, and volumes one unit (byte or sealed chunk) bigger would not.
TEST(CVolumePlanTest, CutsIntoTheBiggestVolumesThatFit)
{
    const std::uint64_t caps[] = { 2000, 2047, 2048, 5000, 7777, 20000 };
    for (const SVolumeHeader& set : { PlainSet(30011), PlainSet(0), SealedSet(30011, 1024), SealedSet(0, 1024) })
        for (std::uint64_t cap : caps) {
            SCOPED_TRACE(std::to_string(set.SetTotal()) + " bytes, cap " + std::to_string(cap));
            std::string error;
            auto plan = PlanVolumes(set, cap, ModelMailSize, error);
            // Some pairs cannot be planned, such as 1024-byte chunks under a cap of 2000; a
            // refusal must still explain itself.
            if (!plan) {
                EXPECT_FALSE(error.empty());
                continue;
            }
            ExpectFits(set, *plan, cap);
            // One more unit per volume would not fit any more.
            SVolumePlan bigger = *plan;
            // 1041 is one sealed chunk for the 1024 used above, so the two must change together.
            std::uint64_t unit = set.IsSealed() ? 1041 : 1;
            if (plan->m_uCount > 1) {
                bigger.m_uEach += unit;
                bigger.m_uFirst += unit;
                bool over = false;
                // The last volume is left out because it holds the remainder and may be well below
                // the cap.
                for (std::uint32_t i = 1; i < bigger.m_uCount; ++i)
                    over = over || ModelMailSize(PlannedVolume(set, bigger, i)) > cap;
                EXPECT_TRUE(over);
            }
        }
}

TEST(CVolumePlanTest, RefusesACapTooSmallOrTooManyVolumes)
{
    std::string error;
    EXPECT_FALSE(PlanVolumes(PlainSet(5000), 900, ModelMailSize, error));
    EXPECT_NE(error.find("太小"), std::string::npos) << error;
    error.clear();
    // A single sealed chunk already needs more than 2028 bytes.
    EXPECT_FALSE(PlanVolumes(SealedSet(5000, 1024), 2000, ModelMailSize, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    // 1 GiB at about 400 payload bytes per mail.
    EXPECT_FALSE(PlanVolumes(PlainSet(1ull << 30), 1600, ModelMailSize, error));
    // 2^30 / 400 is about 2.7 million volumes, far beyond the limit named in the message.
    EXPECT_NE(error.find("99999"), std::string::npos) << error;
}

} // namespace
} // namespace yunxia::test
