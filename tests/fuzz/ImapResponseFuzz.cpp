// IMAP responses as the session reads them: the parser alone on the whole input, then the real
// session over a memory connector, logged in and answering UID SEARCH, UID FETCH of headers and
// a streamed UID FETCH of a body from the input's bytes, which arrive in pieces. Whatever the
// bytes, nothing crashes, the body never exceeds its cap, and what is handed back is well-formed.
//
// Input: byte 0 = piece length (0: all at once), byte 1 = the body's cap; then the server's bytes.
#include "mail/MailStream.h"
#include "net/ImapResponse.h"
#include "net/ImapSession.h"
#include "tools/MemoryConnector.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class CCountingSink : public yunxia::IMailSink {
public:
    bool Write(std::string_view bytes) override
    {
        Check(!bytes.empty());
        m_uBytes += bytes.size();
        return true;
    }
    std::uint64_t m_uBytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t piece = data[0];
    const std::uint64_t cap = std::uint64_t(data[1]) * 16;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string error;
    if (auto response = yunxia::net::ParseImapResponse(bytes, error)) {
        using EKind = yunxia::net::SImapResponse::EKind;
        Check(response->m_eKind != EKind::Tagged || (!response->m_strTag.empty() && !response->m_strStatus.empty()));
        Check(response->m_eKind != EKind::Untagged || !response->m_strStatus.empty() || !response->m_strName.empty());
    } else {
        Check(!error.empty());
    }

    yunxia::net::SConnectionPolicy policy;
    policy.m_bTlsRequired = false;
    auto connector = std::make_unique<yunxia::test::CMemoryConnector>(policy);
    auto& wire = connector->Wire();
    wire.AddBytes("* OK [CAPABILITY IMAP4rev1] ready\r\nY1 OK [CAPABILITY IMAP4rev1 LITERAL+] in\r\n");
    for (std::size_t at = 0; at < bytes.size(); at += piece == 0 ? bytes.size() : piece)
        wire.AddBytes(std::string(bytes.substr(at, piece == 0 ? bytes.size() : piece)));

    CImapSession session(std::move(connector));
    if (!session.Connect("imap://127.0.0.1", "alice", "secret"))
        return 0;
    std::vector<std::uint32_t> uids;
    if (session.UidSearch("ALL", uids)) {
        for (std::size_t i = 0; i < uids.size(); ++i)
            Check(uids[i] != 0 && (i == 0 || uids[i - 1] < uids[i]));
    }
    std::vector<CImapSession::SHeader> headers;
    if (session.IsUsable() && session.FetchHeaders({ 1, 2, 3 }, headers)) {
        for (const CImapSession::SHeader& header : headers)
            Check(header.m_strHeader.size() <= (1u << 20));
    }
    CCountingSink sink;
    if (session.IsUsable() && session.FetchBody(1, cap, sink))
        Check(sink.m_uBytes <= cap);
    Check(sink.m_uBytes <= cap);
    session.Logout();
    return 0;
}
