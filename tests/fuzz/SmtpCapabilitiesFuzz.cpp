// EHLO replies through the real SMTP session over a memory connector: greeting, EHLO (again
// after STARTTLS), the login the session picks, QUIT. What it sends and the SIZE it reports must
// be what a plain reading of the reply's extension lines asks for.
//
// Input: byte 0 = smtps:// instead of STARTTLS (bit 0), the transport's piece size for the reply
// (bits 1-3, 0 = all at once); the rest is the EHLO reply, cut where the reply ends (a reply left
// open is closed with "250 end"). Inputs up to 1 MiB.
#include "platform/Decimal.h"
#include "net/SmtpReply.h"
#include "net/SmtpSession.h"
#include "tools/MemoryConnector.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using yunxia::test::CMemoryConnector;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsContinuation(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
        line[3] == '-';
}

// The reply a reader takes from the front of bytes, made whole when the bytes end first.
std::string WholeReply(std::string_view bytes)
{
    std::string reply;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        std::string line(bytes.substr(0, lf));
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
        if (lf == std::string_view::npos)
            line += '\r';
        reply += line + '\n';
        if (!IsContinuation(line))
            return reply;
    }
    return reply + "250 end\r\n";
}

struct SOffers {
    bool startTls = false;
    bool login = false;
    bool plain = false;
    std::uint64_t sizeLimit = 0;
};

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Every line after the first names an extension in its text behind "250-" / "250 ".
SOffers ReadOffers(const std::string& reply)
{
    SOffers offers;
    std::size_t begin = reply.find('\n') + 1;
    while (begin < reply.size()) {
        const std::size_t lf = reply.find('\n', begin);
        std::string line = reply.substr(begin, lf - begin);
        begin = lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 4)
            continue;
        const std::string text = Upper(line.substr(4));
        const std::string keyword = text.substr(0, text.find(' '));
        offers.startTls = offers.startTls || keyword == "STARTTLS";
        if (keyword == "AUTH" || keyword.compare(0, 5, "AUTH=") == 0) {
            std::string word;
            for (std::size_t i = 5; i <= text.size(); ++i) {
                if (i < text.size() && text[i] != ' ') {
                    word += text[i];
                    continue;
                }
                offers.login = offers.login || word == "LOGIN";
                offers.plain = offers.plain || word == "PLAIN";
                word.clear();
            }
        }
        if (keyword != "SIZE")
            continue;
        const long long limit = yunxia::ParseDecimal<long long>(text.substr(4), yunxia::EDecimalForm::Leading).value_or(0);
        if (limit > 0)
            offers.sizeLimit = static_cast<std::uint64_t>(limit);
    }
    return offers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    const bool implicitTls = (data[0] & 1) != 0;
    constexpr std::size_t kPieces[] = { 0, 1, 2, 3, 7, 64, 4096, 65536 };
    const std::size_t piece = kPieces[(data[0] >> 1) & 7];
    const std::string reply = WholeReply(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    // The session reads at most 1 MiB of reply text (line ends not counted).
    const std::size_t lineEnds = static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '\n'));
    const bool accepted = yunxia::net::SmtpReplyCode(reply) == 250 && reply.size() - lineEnds <= (1u << 20);
    const SOffers offers = ReadOffers(reply);

    yunxia::net::SConnectionPolicy policy;
    policy.m_bTlsRequired = true;
    auto owned = std::make_unique<CMemoryConnector>(policy);
    CMemoryConnector& connector = *owned;
    yunxia::test::CMemoryTransport& wire = connector.Wire();
    auto addReply = [&] {
        const std::size_t step = piece == 0 ? reply.size() : piece;
        for (std::size_t at = 0; at < reply.size(); at += step)
            wire.AddBytes(reply.substr(at, step));
    };

    std::string sent = "EHLO client.test\r\n";
    bool connects = accepted;
    wire.AddBytes("220 mx.test ESMTP\r\n");
    addReply();
    if (accepted && !implicitTls) {
        connects = offers.startTls;
        if (offers.startTls) {
            sent += "STARTTLS\r\n";
            wire.AddBytes("220 go ahead\r\n");
            addReply();
            sent += "EHLO client.test\r\n";
        }
    }
    const std::size_t tlsAt = implicitTls ? 0 : std::string("EHLO client.test\r\nSTARTTLS\r\n").size();
    if (connects && offers.login) {
        wire.AddBytes("334 VXNlcm5hbWU6\r\n334 UGFzc3dvcmQ6\r\n235 ok\r\n");
        sent += "AUTH LOGIN\r\nYWxpY2U=\r\nYWxpY2Utc2VjcmV0\r\n";
    } else if (connects && offers.plain) {
        wire.AddBytes("235 ok\r\n");
        sent += "AUTH PLAIN AGFsaWNlAGFsaWNlLXNlY3JldA==\r\n";
    }
    connects = connects && (offers.login || offers.plain);
    if (connects) {
        wire.AddBytes("221 bye\r\n");
        sent += "QUIT\r\n";
    }

    CSmtpSession session(std::move(owned), (implicitTls ? "smtps://" : "") + std::string("mx.test"), 25);
    session.SetCredentials("alice@yunxia.test", "alice-secret");
    session.SetHeloName("client.test");
    Check(session.Connect() == connects);
    Check(session.GetServerSizeLimit() == (accepted ? offers.sizeLimit : 0));
    if (connects) {
        Check(session.IsSecure());
        Check(session.Disconnect());
    }
    Check(wire.Sent() == sent);
    Check(connector.m_nTlsAt == (implicitTls || (accepted && offers.startTls) ? tlsAt : std::string::npos));
    return 0;
}
