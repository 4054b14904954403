// CAPA, STAT and LIST replies through the real POP3 session over a memory connector: the login
// (after CAPA and STLS when TLS is required), then STAT and LIST. What the session sends and the
// size table it keeps must be what a plain reading of the replies gives.
//
// Input: byte 0 = TLS required (bit 0), the transport's piece size (bits 1-3, 0 = all at once);
// bytes 1-2 and 3-4 = the lengths (little-endian) of the CAPA and the STAT reply that follow;
// the rest is the LIST reply. Each reply is cut where the session's read of it ends, and one left
// open is closed. Inputs up to 1 MiB.
#include "net/Pop3Session.h"
#include "tools/MemoryConnector.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

using yunxia::test::CMemoryConnector;

constexpr std::size_t kMaxMessages = 1000000;
constexpr std::uint32_t kUnknown = CPop3Session::kUnknownSize;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The status line of a reply, with its CR LF.
std::string StatusLine(std::string_view bytes)
{
    const std::size_t crlf = bytes.find("\r\n");
    return std::string(bytes.substr(0, crlf)) + "\r\n";
}

struct SMultiLine {
    std::string wire; // what the server sends: status line, and for "+OK" the body and end mark
    bool ok = false;
    std::string body; // between the status line and the end mark
};

// A multi-line reply: a status line other than "+OK" (any case) has nothing after it.
SMultiLine MultiLine(std::string_view bytes)
{
    SMultiLine reply;
    const std::string status = StatusLine(bytes);
    reply.ok = status.size() >= 3 && strncasecmp(status.data(), "+OK", 3) == 0;
    if (!reply.ok) {
        reply.wire = status;
        return reply;
    }
    const std::string_view rest = bytes.substr(std::min(bytes.size(), status.size()));
    const std::string candidate = status + std::string(rest) + "\r\n.\r\n";
    // The status line's CR LF may begin the end mark.
    const std::size_t mark = candidate.find("\r\n.\r\n", status.size() - 2);
    reply.wire = candidate.substr(0, mark + 5);
    if (mark > status.size() - 2)
        reply.body = candidate.substr(status.size(), mark - status.size());
    return reply;
}

// The body's lines, LF-separated, with one CR at the end dropped when dropCr.
std::vector<std::string_view> Lines(std::string_view body, bool dropCr)
{
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin <= body.size()) {
        std::size_t lf = body.find('\n', begin);
        if (lf == std::string_view::npos)
            lf = body.size();
        std::string_view line = body.substr(begin, lf - begin);
        if (dropCr && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        begin = lf + 1;
    }
    return lines;
}

bool OffersStls(const SMultiLine& capa)
{
    if (!capa.ok)
        return false;
    for (std::string_view line : Lines(capa.body, false))
        if (line.size() >= 4 && strncasecmp(line.data(), "STLS", 4) == 0 &&
            (line.size() == 4 || line[4] == '\r' || IsBlank(line[4])))
            return true;
    return false;
}

// A number of the canonical STAT form "+OK count size", read by hand; false for any other form.
bool CanonicalStat(std::string_view line, std::uint64_t& count, std::uint64_t& total)
{
    if (line.substr(0, 4) != "+OK ")
        return false;
    std::uint64_t* target = &count;
    std::size_t digits = 0;
    count = total = 0;
    for (char c : line.substr(4)) {
        if (IsDigit(c) && digits < 9) {
            *target = *target * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits;
        } else if (c == ' ' && target == &count && digits > 0) {
            target = &total;
            digits = 0;
        } else {
            return false;
        }
    }
    return target == &total && digits > 0;
}

// Digits from i on, moved past, saturating far above any size.
std::uint64_t Digits(std::string_view line, std::size_t& i)
{
    std::uint64_t value = 0;
    for (; i < line.size() && IsDigit(line[i]); ++i)
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(line[i] - '0'), std::uint64_t(1) << 50);
    return value;
}

// Entry n - 1 for a line "n SP size" (blanks between, anything after a blank behind the size).
std::vector<std::uint32_t> SizeTable(std::string_view body, std::size_t wanted)
{
    std::vector<std::uint32_t> sizes;
    for (std::string_view raw : Lines(body, false)) {
        // The session holds no line longer than this, its CR counted.
        if (raw.size() > 64)
            continue;
        const std::string_view line = !raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
        std::size_t i = 0;
        const std::uint64_t number = Digits(line, i);
        const std::size_t numberEnd = i;
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const std::size_t sizeBegin = i;
        const std::uint64_t size = Digits(line, i);
        if (numberEnd == 0 || sizeBegin == numberEnd || i == sizeBegin || (i < line.size() && !IsBlank(line[i])) ||
            number < 1 || number > wanted)
            continue;
        if (sizes.size() < number)
            sizes.resize(number, kUnknown);
        sizes[number - 1] = size <= INT32_MAX ? static_cast<std::uint32_t>(size) : kUnknown;
    }
    return sizes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5 || size > (1u << 20))
        return 0;
    const bool tlsRequired = (data[0] & 1) != 0;
    constexpr std::size_t kPieces[] = { 0, 1, 2, 3, 7, 64, 4096, 65536 };
    const std::size_t piece = kPieces[(data[0] >> 1) & 7];
    std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::string_view capaBytes = rest.substr(0, std::min<std::size_t>(rest.size(), data[1] | (data[2] << 8)));
    rest.remove_prefix(capaBytes.size());
    const std::string_view statBytes = rest.substr(0, std::min<std::size_t>(rest.size(), data[3] | (data[4] << 8)));
    rest.remove_prefix(statBytes.size());

    yunxia::net::SConnectionPolicy policy;
    policy.m_bTlsRequired = tlsRequired;
    auto owned = std::make_unique<CMemoryConnector>(policy);
    CMemoryConnector& connector = *owned;
    yunxia::test::CMemoryTransport& wire = connector.Wire();
    auto add = [&](const std::string& reply) {
        const std::size_t step = piece == 0 ? reply.size() : piece;
        for (std::size_t at = 0; at < reply.size(); at += step)
            wire.AddBytes(reply.substr(at, step));
    };

    // The login, and what it sends.
    std::string sent;
    wire.AddBytes("+OK ready\r\n");
    bool loggedIn = true;
    if (tlsRequired) {
        const SMultiLine capa = MultiLine(capaBytes);
        add(capa.wire);
        sent += "CAPA\r\n";
        loggedIn = OffersStls(capa);
        if (loggedIn) {
            wire.AddBytes("+OK begin\r\n");
            sent += "STLS\r\n";
        }
    }
    if (loggedIn) {
        wire.AddBytes("+OK\r\n+OK logged in\r\n");
        sent += "USER alice\r\nPASS alice-secret\r\n";
    }

    // STAT: only "+OK" in upper case with two blanks in it is taken.
    const std::string stat = StatusLine(statBytes);
    const std::string_view statText = std::string_view(stat).substr(0, stat.size() - 2);
    const bool statTaken = statText.substr(0, 3) == "+OK" &&
        std::count_if(statText.begin(), statText.end(), IsBlank) >= 2;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    const bool canonical = CanonicalStat(statText, count, total);
    const SMultiLine list = MultiLine(rest);
    if (loggedIn) {
        add(stat);
        sent += "STAT\r\n";
        if (statTaken) {
            add(list.wire);
            sent += "LIST\r\n";
        }
    }
    wire.AddBytes("+OK bye\r\n");
    sent += "QUIT\r\n";

    CPop3Session session(std::move(owned));
    Check(session.Connect("pop3.test", "alice", "alice-secret", 110) == loggedIn);
    Check(session.IsSecure() == (loggedIn && tlsRequired));
    if (loggedIn) {
        int statCount = -1;
        int statTotal = -1;
        Check(session.Stat(statCount, statTotal) == statTaken);
        const std::vector<std::uint32_t>& sizes = session.MessageSizes();
        Check(sizes.size() <= kMaxMessages);
        if (statTaken) {
            // A count that does not read leaves the caller's value, clamped to the table.
            Check(statCount < 0 || static_cast<std::size_t>(statCount) <= sizes.size());
            Check(list.ok || sizes.empty());
        }
        if (statTaken && canonical) {
            const std::vector<std::uint32_t> expected =
                list.ok ? SizeTable(list.body, std::min<std::uint64_t>(count, kMaxMessages)) : std::vector<std::uint32_t>();
            Check(sizes == expected);
            Check(static_cast<std::size_t>(statCount) == expected.size());
            Check(statTotal == static_cast<int>(total));
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            int listed = -1;
            Check(session.GetMessageSize(static_cast<int>(i + 1), listed) == (sizes[i] != kUnknown));
            Check(sizes[i] == kUnknown || (listed >= 0 && static_cast<std::uint32_t>(listed) == sizes[i]));
        }
        session.Disconnect();
    }
    Check(wire.Sent() == sent);
    return 0;
}
