/*
 * Writes sample headers of each kind, parses them back, then breaks valid header lines in one
 * place at a time and expects them to be refused. Sample builds the header both tests start from,
 * filling in the fields that fit the kind. ParseRepoHeaders tells three outcomes apart: Ok,
 * Invalid with an error text, and NotRepo when the header block has no repo fields.
 */
#include "repo/RepoHeader.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

SRepoHeader Sample(ERepoKind kind)
{
    SRepoHeader h;
    h.m_eKind = kind;
    // As a signed 32-bit number this is -1, the text the malformed cases look for.
    h.m_uQQ = 4294967295u; // written signed, as in the file tag
    h.m_strFile = kind == ERepoKind::Key ? "" : "msg.db";
    h.m_id.fill(0xab);
    if (kind != ERepoKind::Key)
        h.m_key = RepoId {};
    // Only a snapshot carries a sequence; a pack with that field is one of the invalid cases
    // below.
    h.m_uSequence = kind == ERepoKind::Snapshot ? 7 : 0;
    h.m_uPayloadSize = 1234;
    h.m_payloadSha.fill(0x5a);
    return h;
}

TEST(RepoHeader, EveryKindReadsBackWhatWasWrittenAndNeverHoldsTheFileTag)
{
    for (ERepoKind kind : { ERepoKind::Key, ERepoKind::Pack, ERepoKind::Snapshot }) {
        SCOPED_TRACE(static_cast<int>(kind));
        const SRepoHeader h = Sample(kind);
        // The foreign X-Mailer line must be skipped, and the empty line before "body" ends the
        // header block.
        const std::string text = "Subject: " + RepoSubject(h) + "\r\nX-Mailer: Qinghe\r\n" + *RepoHeaderLines(h) + "\r\nbody";
        EXPECT_EQ(text.find("tar-1_"), std::string::npos);
        const SRepoParse parsed = ParseRepoHeaders(text);
        ASSERT_EQ(parsed.m_eStatus, ERepoParse::Ok) << parsed.m_strError;
        const SRepoHeader& r = parsed.m_header;
        EXPECT_EQ(r.m_eKind, kind);
        EXPECT_EQ(r.m_uQQ, h.m_uQQ);
        EXPECT_EQ(r.m_strFile, h.m_strFile);
        EXPECT_EQ(r.m_id, h.m_id);
        EXPECT_EQ(r.m_key, h.m_key);
        EXPECT_EQ(r.m_uSequence, h.m_uSequence);
        EXPECT_EQ(r.m_uPayloadSize, h.m_uPayloadSize);
        EXPECT_EQ(r.m_payloadSha, h.m_payloadSha);
    }
    EXPECT_EQ(RepoSubject(Sample(ERepoKind::Snapshot)), "tar-1 msg.db snapshot 7");
}

TEST(RepoHeader, MalformedOrMisplacedFieldsMakeTheMailInvalid)
{
    const std::string snapshot = *RepoHeaderLines(Sample(ERepoKind::Snapshot));
    const std::string pack = *RepoHeaderLines(Sample(ERepoKind::Pack));
    const std::string key = *RepoHeaderLines(Sample(ERepoKind::Key));
    // Cuts from the field name through its line end; the + 2 takes the CRLF along. A field that is
    // not there makes erase throw, so a case cannot pass by leaving the text intact.
    auto without = [](std::string text, const std::string& field) {
        const std::size_t at = text.find(field);
        return text.erase(at, text.find("\r\n", at) + 2 - at);
    };
    // Changes the first match only, and throws like the helper above when the text to replace is
    // missing.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Every case starts from lines that parse. Among the less obvious ones, "07" has a leading
    // zero, 4294967295 is the unsigned spelling of a number written as -1, and 300 nines overflow
    // any built-in integer.
    const std::vector<std::string> cases = {
        replaced(snapshot, "Repo-Format: 1", "Repo-Format: 2"),
        replaced(snapshot, "Repo-Kind: snapshot", "Repo-Kind: volume"),
        without(snapshot, "X-Yunxia-Sequence"),
        without(snapshot, "X-Yunxia-Payload-SHA256"),
        without(pack, "X-Yunxia-File"),
        pack + "X-Yunxia-Sequence: 3\r\n",
        key + "X-Yunxia-File: msg.db\r\n",
        key + "X-Yunxia-Key: " + std::string(32, '0') + "\r\n",
        snapshot + "x-yunxia-id: " + std::string(32, '1') + "\r\n", // twice, whatever the case
        replaced(pack, "X-Yunxia-File: msg.db", "X-Yunxia-File: ../msg.db"),
        replaced(pack, "X-Yunxia-Id: ab", "X-Yunxia-Id: g"),
        replaced(snapshot, "Sequence: 7", "Sequence: 07"),
        replaced(pack, "X-Yunxia-QQ: -1", "X-Yunxia-QQ: 4294967295"),
        replaced(pack, "Payload-Size: 1234", "Payload-Size: " + std::string(300, '9')),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const SRepoParse parsed = ParseRepoHeaders(text);
        EXPECT_EQ(parsed.m_eStatus, ERepoParse::Invalid);
        EXPECT_FALSE(parsed.m_strError.empty());
    }
    EXPECT_EQ(ParseRepoHeaders("Subject: tar123456_msg.db\r\n\r\nX-Yunxia-Repo-Format: 1\r\n").m_eStatus, ERepoParse::NotRepo)
        << "fields after the header block are body text";
}

} // namespace
} // namespace yunxia
