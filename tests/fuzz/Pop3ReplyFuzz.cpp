// POP3 replies as the session reads them, over the line channel: a status line up to CR LF,
// then a multi-line reply handed in pieces up to the end mark CR LF . CR LF, whose first CR LF
// may be the status line's own; reply after reply. The session owns its socket, so this drives
// the channel calls it makes, in its order. Every result must be what a plain search of the
// whole wire gives.
//
// Input: byte 0 = count of split bytes (bits 0-2), channel buffer (bits 3-4), the piece on which
// the consumer refuses (bits 5-7, 0 = never); byte 1 = the limits; then the split bytes (piece
// lengths used in turn; the first 0 is a silence there, later ones 256 bytes); then the wire.
#include "net/LineChannel.h"
#include "tools/MemoryTransport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using yunxia::net::CLineChannel;
using yunxia::net::EChannelStatus;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct SWire {
    std::string_view bytes;
    std::size_t limit;     // bytes before the silence (all of them without one)
    EChannelStatus ending; // what a read that runs into the limit gets
};

// Checks one read of the bytes from pos up to terminator against the whole wire and moves pos
// behind the terminator. seen: bytes just read that may begin it. Returns the read's result.
EChannelStatus CheckRead(const SWire& wire, std::size_t& pos, std::string_view terminator, std::string_view seen,
    std::uint64_t maxBytes, EChannelStatus status, const std::string& out, bool refused)
{
    const std::string_view rest = wire.bytes.substr(pos, wire.limit - pos);
    const std::string searched = std::string(seen) + std::string(rest);
    const std::size_t at = searched.find(terminator);
    if (at != std::string::npos) {
        // seen is never handed out again, so a mark that starts in it leaves an empty text.
        const std::size_t length = at > seen.size() ? at - seen.size() : 0;
        if (length > maxBytes) {
            Check(status == EChannelStatus::TooLong);
        } else {
            Check(status == (refused ? EChannelStatus::Stopped : EChannelStatus::Ok));
            Check(refused ? rest.substr(0, out.size()) == out : out == rest.substr(0, length));
        }
        pos += at + terminator.size() - seen.size();
        return status;
    }
    // No end mark before the limit: a failure, with (a prefix of) what came so far.
    Check(rest.substr(0, out.size()) == out);
    if (rest.size() <= maxBytes)
        Check(status == wire.ending && (refused || out == rest));
    else if (rest.size() > maxBytes + terminator.size())
        Check(status == EChannelStatus::TooLong);
    else
        Check(status == wire.ending || status == EChannelStatus::TooLong);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t splits = data[0] & 7;
    if (size < 2 + splits)
        return 0;
    constexpr std::size_t kBuffers[] = { 64, 100, 4096, 256 * 1024 };
    const std::size_t bufferBytes = kBuffers[(data[0] >> 3) & 3];
    const unsigned refuseAt = data[0] >> 5;
    constexpr std::size_t kLimits[] = { 8, 64, 1000, 1 << 20 };
    const std::size_t statusMax = kLimits[data[1] & 3];
    const std::uint64_t bodyMax = kLimits[(data[1] >> 2) & 3];
    const std::string_view lengths(reinterpret_cast<const char*>(data + 2), splits);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2 + splits), size - 2 - splits);

    yunxia::test::CMemoryTransport transport;
    SWire wire { bytes, bytes.size(), EChannelStatus::Closed };
    for (std::size_t at = 0, turn = 0; at < bytes.size(); ++turn) {
        std::size_t length = bytes.size();
        if (!lengths.empty()) {
            length = static_cast<unsigned char>(lengths[turn % lengths.size()]);
            if (length == 0 && wire.ending == EChannelStatus::Closed) {
                transport.Add(yunxia::test::CMemoryTransport::kSilence);
                wire.limit = at;
                wire.ending = EChannelStatus::Silent;
                continue;
            }
            if (length == 0)
                length = 256;
        }
        transport.AddBytes(std::string(bytes.substr(at, length)));
        at += length;
    }

    CLineChannel channel(bufferBytes);
    channel.Attach(&transport);
    std::size_t pos = 0;
    while (pos < wire.limit) {
        std::string status;
        EChannelStatus read = channel.ReadUntil("\r\n", status, statusMax);
        if (CheckRead(wire, pos, "\r\n", {}, statusMax, read, status, false) != EChannelStatus::Ok)
            break;

        std::string text;
        unsigned pieces = 0;
        bool refused = false;
        read = channel.ReadUntil(
            "\r\n.\r\n",
            [&](std::string_view piece) {
                Check(!refused && !piece.empty() && piece.size() <= bufferBytes + 8);
                text.append(piece);
                refused = ++pieces == refuseAt;
                return !refused;
            },
            bodyMax, "\r\n");
        read = CheckRead(wire, pos, "\r\n.\r\n", "\r\n", bodyMax, read, text, refused);
        // After a refusal the rest of the reply was dropped: still in step.
        if (read != EChannelStatus::Ok && read != EChannelStatus::Stopped)
            break;
    }
    return 0;
}
