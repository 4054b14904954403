#include "mail/BackupMailSource.h"
#include "ops/QQDataJob.h"
#include "ops/VolumeSend.h"
#include "volumes/SealKey.h"
#include "volumes/SealLayout.h"

#include <gtest/gtest.h>

namespace yunxia::test {
namespace {

// A source of n zero bytes.
class CZeros final : public IByteSource {
public:
    explicit CZeros(std::uint64_t n) : m_uLeft(n), m_uSize(n) {}
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_uLeft));
        std::fill_n(buffer, got, 0);
        m_uLeft -= got;
        return true;
    }
    std::uint64_t Size() const override { return m_uSize; }
    const std::string& Error() const override { return m_strError; }

private:
    std::uint64_t m_uLeft;
    std::uint64_t m_uSize;
    std::string m_strError;
};

TEST(CVolumeMailTest, AComposedVolumeNeverCarriesTheFileTagInItsHeaderBlock)
{
    for (std::uint32_t qq : { 1u, 123456u, 2147483648u, 4294967295u }) {
        for (const char* file : { "user.db", "msg.db" }) {
            for (bool sealed : { false, true }) {
                SCOPED_TRACE(std::to_string(qq) + " " + file + (sealed ? " sealed" : ""));
                SVolumeHeader header;
                header.m_strSetId = NewSetId();
                header.m_uQQ = qq;
                header.m_strFile = file;
                header.m_uIndex = 2;
                header.m_uCount = 12;
                header.m_uPayloadSize = 1000;
                if (sealed) {
                    header.m_seal = NewSealParams();
                    header.m_uSealedSize = 12000;
                } else {
                    header.m_uFileSize = 12000;
                }
                CZeros payload(1000);
                CBackupMailSource source(VolumeMailFields("alice@yunxia.test", header), payload);
                ASSERT_TRUE(source.IsComposable());
                const std::string& block = source.HeaderBlock();
                EXPECT_EQ(block.find(FileTag(qq, file)), std::string::npos) << block;
                EXPECT_NE(block.find("\r\nX-Yunxia-Volume-Index: 2\r\n"), std::string::npos) << block;
                // The size the volume plan is given is the size of what is sent.
                std::string all;
                std::string_view chunk;
                while (source.Next(chunk) && !chunk.empty())
                    all.append(chunk);
                EXPECT_EQ(all.size(), CBackupMailSource::ComposedSize(VolumeMailFields("alice@yunxia.test", header), 1000));
            }
        }
    }
}

} // namespace
} // namespace yunxia::test
