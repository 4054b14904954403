// SMTP replies as a server sends them, read one after another over the line channel. The first
// byte shapes the read (piece size of the fake transport, channel buffer, reply limit); the
// rest is the wire. Each reply must be what a plain reading of the whole wire gives.
#include "net/LineChannel.h"
#include "net/SmtpReply.h"
#include "tools/MemoryTransport.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using yunxia::net::ESmtpReply;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The next reply of wire from pos, read from the whole text at once.
ESmtpReply Expected(std::string_view wire, std::size_t& pos, std::size_t maxBytes, std::string& reply)
{
    reply.clear();
    std::size_t text = 0; // the limit counts the lines without their LFs
    for (;;) {
        const std::size_t lf = wire.find('\n', pos);
        if (lf == std::string_view::npos)
            return reply.empty() && pos == wire.size() ? ESmtpReply::ClosedEmpty : ESmtpReply::Failed;
        std::string_view line = wire.substr(pos, lf - pos);
        text += line.size();
        if (text > maxBytes)
            return ESmtpReply::Failed;
        reply.append(line).push_back('\n');
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const bool more = line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == '-';
        if (!more)
            return ESmtpReply::Whole;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t shape = data[0];
    const std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t piece = shape & 0x0f; // 0: the whole wire at once
    constexpr std::size_t kBuffers[] = { 64, 256, 4096, 65536 };
    constexpr std::size_t kLimits[] = { 16, 100, 1000, 65536 };
    const std::size_t maxBytes = kLimits[(shape >> 6) & 3];

    yunxia::test::CMemoryTransport transport;
    const std::size_t step = piece == 0 ? wire.size() + 1 : piece;
    for (std::size_t at = 0; at < wire.size(); at += step)
        transport.AddBytes(std::string(wire.substr(at, step)));
    yunxia::net::CLineChannel channel(kBuffers[(shape >> 4) & 3]);
    channel.Attach(&transport);

    std::size_t pos = 0;
    std::string reply;
    std::string expected;
    for (;;) {
        const ESmtpReply result = yunxia::net::ReadSmtpReply(channel, reply, maxBytes);
        if (result != Expected(wire, pos, maxBytes, expected) || reply != expected)
            std::abort();
        const int code = yunxia::net::SmtpReplyCode(reply);
        if (code < -99 || code > 999)
            std::abort();
        if (reply.size() >= 3 && IsDigit(reply[0]) && IsDigit(reply[1]) && IsDigit(reply[2]) &&
            code != (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0'))
            std::abort();
        if (result != ESmtpReply::Whole)
            break;
    }
    return 0;
}
