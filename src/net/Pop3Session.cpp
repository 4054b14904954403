#include "net/Pop3Session.h"

#include "mail/MailStream.h"
#include "net/FailureText.h"
#include "net/MailServer.h"
#include "net/ProtocolText.h"
#include "platform/Decimal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <strings.h>

using yunxia::net::EChannelStatus;

namespace {

constexpr size_t kStatusLineMax = 1 << 20;          // a status line longer than this is garbage
constexpr size_t kListingMax = size_t(64) << 20;    // a million messages fit easily
constexpr std::uint64_t kTopMax = 1 << 20;          // one header block
constexpr std::size_t kMaxMessages = 1000000;       // sizes kept at most: 4 MB of table
constexpr std::size_t kListLineMax = 64;            // "number SP size" is far shorter
constexpr std::uint64_t kFloorBytesPerSecond = 64 * 1024; // slower than this is an attack or a dead line
constexpr size_t kResponseHead = 4096;              // of a message, kept for the last response

bool BeginsWithOk(std::string_view text)
{
    return text.size() >= 3 && strncasecmp(text.data(), "+OK", 3) == 0;
}

// Just behind the first LF, or the end of text.
size_t NextLine(std::string_view text)
{
    size_t lf = text.find('\n');
    return lf == std::string_view::npos ? text.size() : lf + 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A message may come back somewhat longer than LIST said (a server's dot-stuffing); far longer
// is a server that never stops.
std::uint64_t MessageCap(std::uint64_t listed) { return listed + listed / 4 + 64 * 1024; }

// The digits at the front of text, moved past, as a number: false (text untouched) when no digit
// comes first; nullopt in value when they do not fit 64 bits.
bool ReadDigits(std::string_view& text, std::optional<std::uint64_t>& value)
{
    const std::size_t end = std::min(text.find_first_not_of("0123456789"), text.size());
    if (end == 0)
        return false;
    value = yunxia::ParseDecimal<std::uint64_t>(text.substr(0, end));
    text.remove_prefix(end);
    return true;
}

std::size_t SkipBlanks(std::string_view& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    text.remove_prefix(i);
    return i;
}

// The size table from a LIST reply as it arrives in pieces, one "number SP size" line at a time
// (anything may follow the size): entry n - 1 for message n, for n up to wanted. A message not
// listed, or listed with no size, a negative one or one beyond 2 GiB, gets kUnknownSize.
class CSizeListing {
public:
    CSizeListing(std::size_t wanted, std::vector<std::uint32_t>& sizes) : m_nWanted(wanted), m_aSizes(sizes)
    {
        m_aSizes.clear();
    }

    void Feed(std::string_view piece)
    {
        while (!piece.empty()) {
            const std::size_t lf = piece.find('\n');
            const std::string_view part = piece.substr(0, lf);
            // A line too long to be a listing line is dropped as it comes, never held.
            if (m_line.size() + part.size() <= kListLineMax)
                m_line.append(part);
            else
                m_bOverlong = true;
            if (lf == std::string_view::npos)
                return;
            EndLine();
            piece.remove_prefix(lf + 1);
        }
    }
    void Finish() { EndLine(); }

private:
    void EndLine()
    {
        std::string_view line = m_line;
        std::optional<std::uint64_t> number;
        std::optional<std::uint64_t> size;
        if (!m_bOverlong && ReadDigits(line, number) && SkipBlanks(line) > 0 && ReadDigits(line, size) &&
            (line.empty() || IsBlank(line.front()) || line == "\r") && number && *number >= 1 && *number <= m_nWanted) {
            if (m_aSizes.size() < *number)
                m_aSizes.resize(*number, CPop3Session::kUnknownSize);
            const bool usable = size && *size <= static_cast<std::uint64_t>(INT32_MAX);
            m_aSizes[*number - 1] = usable ? static_cast<std::uint32_t>(*size) : CPop3Session::kUnknownSize;
        }
        m_line.clear();
        m_bOverlong = false;
    }

    std::size_t m_nWanted;
    std::vector<std::uint32_t>& m_aSizes;
    std::string m_line;
    bool m_bOverlong = false;
};

} // namespace

CPop3Session::CPop3Session(std::unique_ptr<yunxia::net::IConnector> connector)
    : m_pConnector(std::move(connector)), m_uReplyTimeoutMs(m_pConnector->Policy().m_uReplyTimeoutMs)
{
    m_channel.SetSilenceTimeout(m_uReplyTimeoutMs);
}

CPop3Session::~CPop3Session()
{
    if (m_bConnected)
        Disconnect();
}

std::string CPop3Session::GetLastResponse() const { return m_strLastResponse; }

int CPop3Session::GetLastErrorCode() const { return m_nLastErrorCode; }

const std::string& CPop3Session::FailureReason() const { return m_strFailureReason; }

bool CPop3Session::FailWith(int code, std::string_view response)
{
    m_nLastErrorCode = code;
    m_strLastResponse.assign(response);
    return false;
}

bool CPop3Session::Refused(std::string_view reply)
{
    m_strFailureReason = yunxia::net::ServerReplyText(reply);
    return FailWith(EPROTONOSUPPORT, reply);
}

bool CPop3Session::ChannelFailed(EChannelStatus status, std::string_view response)
{
    // Whatever is left of this reply would be read as the next one's.
    m_bBroken = true;
    m_strFailureReason = yunxia::net::ChannelFailureText(status, m_channel.Error(), m_uReplyTimeoutMs);
    switch (status) {
    case EChannelStatus::Closed:
        return FailWith(ECONNRESET, response);
    case EChannelStatus::Silent:
    case EChannelStatus::DeadlineExpired:
        return FailWith(ETIMEDOUT, response);
    case EChannelStatus::TooLong:
        return FailWith(EMSGSIZE, response);
    case EChannelStatus::Stopped:
        return FailWith(ECANCELED, response);
    default:
        return FailWith(m_channel.Error(), response);
    }
}

bool CPop3Session::SendCommand(const std::string& line, std::uint64_t expectedBytes)
{
    if (m_bBroken) {
        m_strFailureReason = "与服务器的对话已中断";
        m_nLastErrorCode = EPROTO;
        return false;
    }
    using namespace std::chrono;
    const std::uint64_t transferMs = std::min<std::uint64_t>(expectedBytes, std::uint64_t(1) << 40) * 1000 / kFloorBytesPerSecond;
    // However large a server says a message is, no command holds the restore beyond the ceiling.
    const auto allowed = std::min<milliseconds>(milliseconds(m_uReplyTimeoutMs) + milliseconds(transferMs),
        milliseconds(m_pConnector->Policy().m_uCommandCeilingMs));
    m_channel.SetDeadline(yunxia::net::CLineChannel::Clock::now() + allowed);
    if (m_channel.WriteAll(line))
        return true;
    m_bBroken = true;
    m_nLastErrorCode = m_channel.Error();
    m_strFailureReason = yunxia::net::ChannelFailureText(m_channel.Status(), m_channel.Error(), m_uReplyTimeoutMs);
    return false;
}

bool CPop3Session::ReadReply(std::string& text, size_t initialCapacity, std::string_view terminator, size_t maxBytes)
{
    text.clear();
    text.reserve(std::min<size_t>(initialCapacity, 1 << 16));
    if (m_bBroken) {
        m_nLastErrorCode = EPROTO;
        return false;
    }
    EChannelStatus status = m_channel.ReadUntil(terminator, text, maxBytes);
    if (status != EChannelStatus::Ok)
        return ChannelFailed(status, text);
    if (!BeginsWithOk(text))
        return Refused(text);
    return true;
}

bool CPop3Session::ReadMultiLine(const Consumer& consume, std::uint64_t maxBytes)
{
    std::string status;
    if (!ReadReply(status, 100, "\r\n", kStatusLineMax))
        return false;
    std::string head = status + "\r\n"; // what a failure shows as the last response
    auto consumeAndKeepHead = [&](std::string_view piece) {
        if (head.size() < kResponseHead)
            head.append(piece.substr(0, kResponseHead - head.size()));
        return consume(piece);
    };
    // The status line's CR LF may be the start of the end mark (an empty message).
    EChannelStatus result = m_channel.ReadUntil("\r\n.\r\n", consumeAndKeepHead, maxBytes, "\r\n");
    if (result == EChannelStatus::Ok)
        return true;
    if (result == EChannelStatus::Stopped) {
        // The rest of the reply was read and dropped: still in step with the server.
        m_strFailureReason.clear();
        return FailWith(ECANCELED, head);
    }
    return ChannelFailed(result, head);
}

bool CPop3Session::ReadStatusLine()
{
    std::string text;
    return ReadReply(text, 1000, "\r\n", kStatusLineMax);
}

bool CPop3Session::ReadStatReply(int& count, int& totalSize)
{
    std::string text;
    if (!ReadReply(text, 100, "\r\n", kStatusLineMax))
        return false;
    // Only STAT insists on the upper case. As written, its refusals leave the last response
    // and error code as they were; the user still learns why.
    if (text.compare(0, 3, "+OK") != 0) {
        m_strFailureReason = yunxia::net::ServerReplyText(text);
        return false;
    }
    int blanks = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsBlank(text[i]))
            continue;
        const std::optional<long long> number =
            yunxia::ParseDecimal<long long>(std::string_view(text).substr(i + 1), yunxia::EDecimalForm::Leading);
        const bool read = number.has_value();
        const long long value = std::clamp<long long>(number.value_or(0), 0, INT32_MAX);
        if (++blanks == 1) {
            if (read) {
                count = static_cast<int>(value);
                m_nMessageCount = count;
            }
        } else {
            if (read)
                totalSize = static_cast<int>(value);
            return true;
        }
    }
    m_strFailureReason = "服务器的 STAT 应答不完整：" + text;
    return false;
}

bool CPop3Session::ReadSizeListing(int expectedCount)
{
    CSizeListing listing(std::min<std::size_t>(static_cast<std::size_t>(std::max(expectedCount, 0)), kMaxMessages), m_aSizes);
    auto feed = [&](std::string_view piece) {
        listing.Feed(piece);
        return true;
    };
    if (!ReadMultiLine(feed, kListingMax))
        return false;
    listing.Finish();
    return true;
}

bool CPop3Session::ReadMessageText(std::string& text, int messageSize)
{
    std::string message;
    message.reserve(std::min<size_t>(static_cast<size_t>(std::max(messageSize, 0)), size_t(1) << 28));
    auto append = [&](std::string_view piece) {
        message.append(piece);
        return true;
    };
    if (!ReadMultiLine(append, MessageCap(static_cast<std::uint64_t>(std::max(messageSize, 0)))))
        return false;
    text.swap(message);
    return true;
}

bool CPop3Session::Connect(const std::string& host, const std::string& user, const std::string& password, int port)
{
    if (!yunxia::net::IsSafeLineText(user) || !yunxia::net::IsSafeLineText(password)) {
        m_nLastErrorCode = EINVAL;
        m_strFailureReason = "用户名或密码中含有回车、换行或空字符";
        return false;
    }
    m_bConnected = false;
    m_bBroken = false;
    m_channel.Attach(nullptr);
    m_pConnector->Close();
    yunxia::net::SMailServer server;
    std::string error;
    if (!yunxia::net::ParseMailServer(host, yunxia::net::EMailProtocol::Pop3,
        yunxia::net::MailServerFieldName(yunxia::net::EMailProtocol::Pop3), server, error, port)) {
        m_nLastErrorCode = EINVAL;
        m_strFailureReason = error;
        return false;
    }
    const bool secure = server.implicitTls || m_pConnector->Policy().m_bTlsRequired;
    if (!m_pConnector->Open(server.host, server.port)) {
        m_nLastErrorCode = m_pConnector->FailureCode();
        m_strFailureReason = m_pConnector->FailureReason();
        return false;
    }
    m_channel.Attach(m_pConnector->Transport());
    m_bConnected = true;
    m_channel.SetDeadline(yunxia::net::CLineChannel::Clock::now() + std::chrono::milliseconds(m_uReplyTimeoutMs));
    bool ok = (!server.implicitTls || StartTls()) && ReadStatusLine() &&
        (!secure || m_pConnector->IsSecure() || UpgradeWithStls()) && SendCommand("USER " + user + "\r\n") &&
        ReadStatusLine() && SendCommand("PASS " + password + "\r\n") && ReadStatusLine();
    if (!ok) {
        std::string reason = m_strFailureReason;
        Disconnect();
        m_strFailureReason = reason; // the login's reason, not the QUIT's
        return false;
    }
    return true;
}

bool CPop3Session::StartTls()
{
    // Whatever came in the clear after the go-ahead must not be read as if it were secure.
    m_channel.Attach(nullptr);
    if (m_pConnector->StartTls()) {
        m_channel.Attach(m_pConnector->Transport());
        return true;
    }
    m_bBroken = true; // nothing more goes out on this connection, not even QUIT
    m_strFailureReason = m_pConnector->FailureReason();
    m_nLastErrorCode = EPROTO;
    return false;
}

bool CPop3Session::UpgradeWithStls()
{
    std::string capabilities;
    auto append = [&](std::string_view piece) {
        capabilities.append(piece);
        return true;
    };
    bool offered = false;
    if (SendCommand("CAPA\r\n") && ReadMultiLine(append, kStatusLineMax)) {
        std::string_view rest = capabilities;
        while (!rest.empty() && !offered) {
            size_t next = NextLine(rest);
            std::string_view line = rest.substr(0, next);
            rest.remove_prefix(next);
            offered = line.size() >= 4 && strncasecmp(line.data(), "STLS", 4) == 0 &&
                (line.size() == 4 || line[4] == '\r' || line[4] == '\n' || IsBlank(line[4]));
        }
    }
    if (!m_bBroken && !offered) {
        // Required TLS is never skipped: no STLS, no login.
        m_strFailureReason = "服务器没有提供 STLS 加密";
        m_nLastErrorCode = EPROTONOSUPPORT;
        return false;
    }
    return offered && SendCommand("STLS\r\n") && ReadStatusLine() && StartTls();
}

bool CPop3Session::Disconnect()
{
    bool ok = false;
    if (m_bConnected) {
        // A session that lost its place would read the old reply's rest as QUIT's answer.
        if (!m_bBroken && SendCommand("QUIT\r\n"))
            ok = ReadStatusLine();
        m_bConnected = false;
        m_bSizesLoaded = false;
        m_bCountLoaded = false;
    }
    m_channel.Attach(nullptr);
    m_pConnector->Close();
    return ok;
}

bool CPop3Session::Stat(int& count, int& totalSize)
{
    if (!SendCommand("STAT\r\n"))
        return false;
    if (!ReadStatReply(count, totalSize))
        return false;
    m_bCountLoaded = true;
    // A count the server made up must not make the caller walk two billion numbers.
    if (!m_bSizesLoaded)
        List();
    count = std::min(count, static_cast<int>(std::min<size_t>(m_aSizes.size(), INT32_MAX)));
    if (!m_bSizesLoaded)
        count = 0;
    m_nMessageCount = count;
    return true;
}

bool CPop3Session::List()
{
    int expected = m_nMessageCount;
    if (!m_bCountLoaded) {
        int total = 0;
        return Stat(expected, total) && m_bSizesLoaded; // Stat loads the table
    }
    // A count the server made up must not stretch the deadline either: 14 bytes a line, at
    // most the lines of a million messages.
    const std::uint64_t listed = 14 * static_cast<std::uint64_t>(std::clamp(expected, 0, 1000000));
    if (!SendCommand("LIST\r\n", listed))
        return false;
    m_bSizesLoaded = ReadSizeListing(expected);
    return m_bSizesLoaded;
}

bool CPop3Session::GetMessageSize(int number, int& size)
{
    if (!m_bSizesLoaded && !List())
        return false;
    if (number < 1 || static_cast<size_t>(number) > m_aSizes.size() ||
        m_aSizes[static_cast<size_t>(number) - 1] == kUnknownSize)
        return false;
    size = static_cast<int>(m_aSizes[static_cast<size_t>(number) - 1]);
    return true;
}

bool CPop3Session::Noop()
{
    if (!SendCommand("NOOP\r\n"))
        return false;
    return ReadStatusLine();
}

bool CPop3Session::ReadMessageCommand(const std::string& command, int number, const Consumer& consume)
{
    int size = 0;
    if (!GetMessageSize(number, size))
        return false;
    // Either reply is at most the whole message: its time is that of the listed size.
    const std::uint64_t listed = static_cast<std::uint32_t>(size);
    if (!SendCommand(command, listed))
        return false;
    return ReadMultiLine(consume, MessageCap(listed));
}

bool CPop3Session::Retrieve(int number, std::string& text)
{
    int size = 0;
    if (!GetMessageSize(number, size))
        return false;
    if (!SendCommand("RETR " + std::to_string(number) + "\r\n", static_cast<std::uint32_t>(size)))
        return false;
    return ReadMessageText(text, size);
}

bool CPop3Session::Retrieve(int number, yunxia::IMailSink& sink)
{
    auto write = [&](std::string_view piece) { return sink.Write(piece); };
    return ReadMessageCommand("RETR " + std::to_string(number) + "\r\n", number, write);
}

bool CPop3Session::Top(int number, std::string& text)
{
    // A header block beyond the limit is not one of ours: the rest of the reply is read and
    // dropped, so that this message is skipped and the session stays in step.
    std::string header;
    auto append = [&](std::string_view piece) {
        if (header.size() + piece.size() > kTopMax)
            return false;
        header.append(piece);
        return true;
    };
    if (!ReadMessageCommand("TOP " + std::to_string(number) + " 0\r\n", number, append))
        return false;
    text.swap(header);
    return true;
}
