/*
 * Writes volume headers as mail header text, parses them back and compares the fields, then edits
 * that text to check what the parser accepts and refuses. The helpers build a plain, a sealed and
 * a closing volume, and HeaderBlock sets their lines among other mail headers. Replace changes one
 * spot in such a block, so the helpers' field values and the search texts in the cases must be
 * kept in step.
 */
#include <gtest/gtest.h>

#include "ops/QQDataJob.h"
#include "volumes/VolumeHeader.h"

namespace yunxia::test {
namespace {

// Version 1 unless told: every header names its payload's digest and the file's.
SVolumeHeader PlainVolume(std::uint32_t qq, const std::string& file, std::uint32_t format = kFirstVolumeFormat)
{
    SVolumeHeader h;
    h.m_uFormat = format;
    h.m_strSetId = "0123456789abcdef0123456789abcdef";
    h.m_uQQ = qq;
    h.m_strFile = file;
    // A volume in the middle of the set, so version 2 does not yet name the file's digest. The
    // cases below search for these values as text, such as "Index: 2", "File-Size: 4321" and
    // "SHA256: abab".
    h.m_uIndex = 2;
    h.m_uCount = 5;
    h.m_uPayloadSize = 1000;
    h.m_payloadSha.fill(0xab);
    h.m_uFileSize = 4321;
    h.m_fileSha.fill(0x5c);
    return h;
}

SVolumeHeader SealedVolume(std::uint32_t qq, const std::string& file, std::uint32_t format = kFirstVolumeFormat)
{
    SVolumeHeader h = PlainVolume(qq, file, format);
    // A sealed header may not state the file's size, and the parser refuses one that does, so both
    // file fields are cleared and the sealed size takes their place.
    h.m_uFileSize = 0;
    h.m_fileSha = {};
    // Costs and chunk size keep their defaults, which the refusal cases look for as t=3,
    // m=33554432 and chunk=65536.
    SSealParams seal;
    seal.m_salt.fill(0x11);
    h.m_seal = seal;
    // 65694 in all, the number the impossible size case replaces.
    h.m_uSealedSize = 24 + 65536 + 17 + 100 + 17; // two chunks
    return h;
}

std::string HeaderBlock(const SVolumeHeader& h)
{
    // Other header lines stand before and after the volume's own, as in a delivered mail, and
    // X-Mailer marks the spot where cases insert further fields. The call to value() throws if the
    // header cannot be written, so this is only for valid ones.
    return "Return-Path: <a@b.example>\r\nSubject: " + VolumeSubject(h) + "\r\n" + VolumeHeaderLines(h).value()
        + "X-Mailer: Qinghe\r\n\r\n";
}

// Version 2's last plain volume: no bytes, the file's digest.
SVolumeHeader ClosingVolume()
{
    SVolumeHeader h = PlainVolume(123456, "msg.db", 2);
    // Being last is what makes the parser want the file's digest and an empty payload here.
    h.m_uIndex = h.m_uCount;
    h.m_uPayloadSize = 0;
    return h;
}

TEST(CVolumeHeaderTest, RoundTripsPlainAndSealedHeadersOfBothVersions)
{
    // 4294967295 is the highest number the field holds and is written as -1, so the round trip
    // covers the sign too.
    for (const SVolumeHeader& h : { PlainVolume(123456, "msg.db"), SealedVolume(4294967295u, "user.db"),
                                    PlainVolume(123456, "msg.db", 2), ClosingVolume(), SealedVolume(1, "user.db", 2) }) {
        const std::string block = HeaderBlock(h);
        SCOPED_TRACE(block);
        SVolumeParse parsed = ParseVolumeHeaders(block);
        ASSERT_EQ(parsed.m_eStatus, EVolumeParse::Ok) << parsed.m_strError;
        const SVolumeHeader& p = parsed.m_header;
        EXPECT_EQ(p.m_uFormat, h.m_uFormat);
        EXPECT_TRUE(p.SameSetFields(h));
        EXPECT_EQ(p.m_uIndex, h.m_uIndex);
        EXPECT_EQ(p.m_uPayloadSize, h.m_uPayloadSize);
        // Compared through PayloadDigest and not the raw field: the helper fills that field for
        // version 2 as well, but the text does not carry it and the parser cannot give it back.
        EXPECT_EQ(p.PayloadDigest(), h.PayloadDigest());
        EXPECT_EQ(p.IsSealed(), h.IsSealed());
        // Version 2 names a digest only once the bytes it covers were sent.
        EXPECT_EQ(block.find("Payload-SHA256") != std::string::npos, h.m_uFormat == 1);
        // The file's digest is written for plain volumes only: on each one in version 1, on the
        // last one in version 2.
        EXPECT_EQ(block.find("File-SHA256") != std::string::npos, !h.IsSealed() && (h.m_uFormat == 1 || h.m_uIndex == h.m_uCount));
        if (p.NamesFileDigest()) {
            EXPECT_EQ(p.m_fileSha, h.m_fileSha);
        }
    }
    // A later volume of version 2 and its last one are one set, though only the last names the digest.
    SVolumeHeader other = ClosingVolume();
    // Two digests can only disagree when both headers name one. The middle volume names none and
    // still matches, while two closing volumes with different digests are not one set.
    other.m_fileSha.fill(0x77);
    EXPECT_TRUE(PlainVolume(123456, "msg.db", 2).SameSetFields(other));
    EXPECT_FALSE(ClosingVolume().SameSetFields(other));
    // The format version is one of the set's fields, so volumes of different versions never belong
    // together.
    EXPECT_FALSE(PlainVolume(123456, "msg.db").SameSetFields(PlainVolume(123456, "msg.db", 2)));
}

// The written restore takes any mail whose header holds a tag for a wanted file: no volume
// header may hold the tag of either data file, whatever the number.
TEST(CVolumeHeaderTest, NeverCarriesAFileTag)
{
    // The values lie around the edge of a signed 32-bit number, because from 2147483648 on the
    // text turns negative and a tag could take another form there.
    const std::uint32_t numbers[] = { 0, 1, 123456, 2147483647u, 2147483648u, 4294967295u };
    for (std::uint32_t qq : numbers)
        for (const char* file : { "user.db", "msg.db" })
            for (const SVolumeHeader& h : { PlainVolume(qq, file), SealedVolume(qq, file) }) {
                std::string block = HeaderBlock(h);
                SCOPED_TRACE(block);
                // Each block is searched for both tags, not only that of the file it carries.
                for (const char* other : { "user.db", "msg.db" })
                    EXPECT_EQ(block.find(FileTag(qq, other)), std::string::npos);
                // The number also has to come back unsigned, though the text shows it with a sign.
                EXPECT_EQ(ParseVolumeHeaders(block).m_header.m_uQQ, qq);
            }
    // 4294967295 appears as -1. A space follows the number, where the written backup mail in the
    // cases below has an underscore, as in tar123456_msg.db.
    EXPECT_EQ(VolumeSubject(PlainVolume(4294967295u, "msg.db")), "tar-1 msg.db 2/5");
}

TEST(CVolumeHeaderTest, NamesAttachmentsSoThePiecesSortInOrder)
{
    SVolumeHeader h = PlainVolume(1, "msg.db");
    // The number has three digits at least and as many as the count needs: 7 of 1200 becomes 0007,
    // so it sorts before 0010 and 1200.
    EXPECT_EQ(VolumeAttachmentName(h), "msg.db.002");
    h.m_uIndex = 7;
    h.m_uCount = 1200;
    EXPECT_EQ(VolumeAttachmentName(h), "msg.db.0007");
    EXPECT_EQ(VolumeAttachmentName(SealedVolume(1, "user.db")), "user.db.sealed.002");
    // Nothing that would break a header line gets written.
    h.m_strFile = "msg.db\r\nBcc: x";
    // The line break in the name would start a header line of its own, so no lines are returned at
    // all.
    EXPECT_FALSE(VolumeHeaderLines(h));
}

// Changes the first match only. A text that is not found fails the test, so a case cannot quietly
// run on an unchanged block after the header's wording has changed.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(CVolumeHeaderTest, ReadsFieldsAsMailServersMayRewriteThem)
{
    const std::string block = HeaderBlock(PlainVolume(123456, "msg.db"));
    std::string lf = block;
    // Takes out each carriage return, so lines and the closing empty line end in a bare LF.
    std::erase(lf, '\r');
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        { "LF line ends", lf },
        { "field names in other case", Replace(block, "X-Yunxia-Payload-SHA256:", "x-yunxia-payload-sha256:") },
        { "a folded value", Replace(block, "X-Yunxia-File-SHA256: ", "X-Yunxia-File-SHA256:\r\n\t") },
        { "blanks around values", Replace(block, "X-Yunxia-File: msg.db", "X-Yunxia-File:   msg.db \t") },
        { "no final empty line", block.substr(0, block.size() - 2) },
    };
    // Each rewriting leaves the meaning alone, so the parsed set fields must equal those of the
    // untouched header. The folded case moves a value to a second line that starts with a tab,
    // which mail rules count as part of the same field.
    for (const Case& c : cases) {
        SVolumeParse parsed = ParseVolumeHeaders(c.text);
        EXPECT_EQ(parsed.m_eStatus, EVolumeParse::Ok) << c.what << ": " << parsed.m_strError;
        EXPECT_TRUE(parsed.m_header.SameSetFields(PlainVolume(123456, "msg.db"))) << c.what;
    }
}

TEST(CVolumeHeaderTest, RefusesHostileHeaders)
{
    // One good block of each kind. A case then alters a single rule's worth of text, so the parser
    // has no other ground to refuse it.
    const std::string plain = HeaderBlock(PlainVolume(123456, "msg.db"));
    const std::string sealed = HeaderBlock(SealedVolume(123456, "msg.db"));
    const std::string v2 = HeaderBlock(PlainVolume(123456, "msg.db", 2));
    const std::string closing = HeaderBlock(ClosingVolume());
    const std::string sealed2 = HeaderBlock(SealedVolume(123456, "msg.db", 2));
    // The salt of sixteen 0x11 bytes as the header shows it in hex.
    const std::string salt(32, '1');
    // NotVolume is for mails without the format field in their header, which are simply not ours
    // to read. Invalid is for those that have the field and break a rule. The one Ok case holds
    // the highest costs allowed, t=4 and m=50331648, to pin the end of the range next to the
    // refused t=5.
    struct Case {
        const char* what;
        // Some texts depend on exact lengths. The repeated field goes in after dropping the last
        // two bytes, the empty line, so that it still lies in the header. The NUL case states its
        // length of 12 because a plain literal would end at the NUL. The impossible size of 65582
        // lies between one full chunk, 24 + 65536 + 17 = 65577, and the smallest size with a
        // second, 65595.
        std::string text;
        EVolumeParse expected;
    } cases[] = {
        { "empty", "", EVolumeParse::NotVolume },
        { "a written backup mail", "Subject: tar123456_msg.db\r\nX-Mailer: Qinghe\r\n\r\n", EVolumeParse::NotVolume },
        { "fields only in the body", "Subject: x\r\n\r\n" + plain, EVolumeParse::NotVolume },
        { "no format field", Replace(plain, "X-Yunxia-Volume-Format: 1\r\n", ""), EVolumeParse::NotVolume },
        { "unknown format", Replace(plain, "Format: 1", "Format: 3"), EVolumeParse::Invalid },
        { "version 2 naming a payload digest", Replace(plain, "Format: 1", "Format: 2"), EVolumeParse::Invalid },
        { "version 2 naming the file digest early", Replace(v2, "X-Mailer", "X-Yunxia-File-SHA256: " + std::string(64, 'a') + "\r\nX-Mailer"),
          EVolumeParse::Invalid },
        { "version 2's last without the file digest", Replace(Replace(v2, "Index: 2", "Index: 5"), "Payload-Size: 1000", "Payload-Size: 0"),
          EVolumeParse::Invalid },
        { "version 2's last with bytes", Replace(closing, "Payload-Size: 0", "Payload-Size: 1"), EVolumeParse::Invalid },
        { "version 2 sealed naming a payload digest", Replace(sealed2, "X-Mailer", "X-Yunxia-Payload-SHA256: " + std::string(64, 'a') + "\r\nX-Mailer"),
          EVolumeParse::Invalid },
        { "repeated field", plain.substr(0, plain.size() - 2) + "X-Yunxia-Volume-Index: 1\r\n\r\n", EVolumeParse::Invalid },
        { "missing field", Replace(plain, "X-Yunxia-Payload-SHA256", "X-Other"), EVolumeParse::Invalid },
        { "index 0", Replace(plain, "Index: 2", "Index: 0"), EVolumeParse::Invalid },
        { "index above count", Replace(plain, "Index: 2", "Index: 6"), EVolumeParse::Invalid },
        { "count above the limit", Replace(plain, "Count: 5", "Count: 100000"), EVolumeParse::Invalid },
        { "leading zero", Replace(plain, "Index: 2", "Index: 02"), EVolumeParse::Invalid },
        { "sign on a count", Replace(plain, "Index: 2", "Index: +2"), EVolumeParse::Invalid },
        { "size overflows", Replace(plain, "File-Size: 4321", "File-Size: 99999999999999999999"), EVolumeParse::Invalid },
        { "payload above the file", Replace(plain, "Payload-Size: 1000", "Payload-Size: 4322"), EVolumeParse::Invalid },
        { "QQ out of range", Replace(plain, "QQ: 123456", "QQ: 2147483648"), EVolumeParse::Invalid },
        { "QQ minus zero", Replace(plain, "QQ: 123456", "QQ: -0"), EVolumeParse::Invalid },
        { "path in the file name", Replace(plain, "File: msg.db", "File: ../msg.db"), EVolumeParse::Invalid },
        { "uppercase hex", Replace(plain, "Set: 0123456789abcdef", "Set: 0123456789ABCDEF"), EVolumeParse::Invalid },
        { "short digest", Replace(plain, "SHA256: abab", "SHA256: "), EVolumeParse::Invalid },
        { "huge value", Replace(plain, "File: msg.db", "File: " + std::string(100000, 'a')), EVolumeParse::Invalid },
        { "NUL in a value", Replace(plain, "File: msg.db", std::string("File: msg\0db", 12)), EVolumeParse::Invalid },
        { "plain with a seal", Replace(plain, "X-Mailer", "X-Yunxia-Seal: x\r\nX-Mailer"), EVolumeParse::Invalid },
        { "sealed with the file size", Replace(sealed, "X-Mailer", "X-Yunxia-File-Size: 5\r\nX-Mailer"), EVolumeParse::Invalid },
        { "unknown cipher", Replace(sealed, "secretstream-xchacha20poly1305", "rot13"), EVolumeParse::Invalid },
        { "KDF memory too big", Replace(sealed, "m=33554432", "m=4294967296"), EVolumeParse::Invalid },
        { "KDF passes too many", Replace(sealed, "t=3", "t=100000"), EVolumeParse::Invalid },
        // Only costs near the ones written: forged headers must not buy expensive derivations.
        { "KDF passes above the range", Replace(sealed, "t=3", "t=5"), EVolumeParse::Invalid },
        { "KDF passes below the range", Replace(sealed, "t=3", "t=1"), EVolumeParse::Invalid },
        { "KDF memory below the range", Replace(sealed, "m=33554432", "m=8388608"), EVolumeParse::Invalid },
        { "KDF costs at the range's ends", Replace(Replace(sealed, "t=3", "t=4"), "m=33554432", "m=50331648"),
          EVolumeParse::Ok },
        { "seal key twice", Replace(sealed, "t=3;", "t=3; t=3;"), EVolumeParse::Invalid },
        { "seal key missing", Replace(sealed, "salt=" + salt + "; ", ""), EVolumeParse::Invalid },
        { "chunk too small", Replace(sealed, "chunk=65536", "chunk=16"), EVolumeParse::Invalid },
        { "impossible sealed size", Replace(sealed, "Sealed-Size: 65694", "Sealed-Size: 65582"), EVolumeParse::Invalid },
    };
    for (const Case& c : cases) {
        SVolumeParse parsed = ParseVolumeHeaders(c.text);
        EXPECT_EQ(parsed.m_eStatus, c.expected) << c.what << ": " << parsed.m_strError;
        // A refused header must also say why, with the same opening words for each reason;
        // NotVolume needs no message.
        if (c.expected == EVolumeParse::Invalid) {
            EXPECT_NE(parsed.m_strError.find("分卷信头无效"), std::string::npos) << c.what;
        }
    }
}

} // namespace
} // namespace yunxia::test
