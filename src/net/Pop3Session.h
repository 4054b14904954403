#pragma once
// The POP3 client of the restore: USER/PASS, STAT, LIST, TOP n 0, RETR, NOOP, QUIT.
#include "net/Connector.h"
#include "net/LineChannel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia {
class IMailSink;
}

class CPop3Session {
public:
    // The connection and the TLS policy come from connector, and so does the reply time-out:
    // the silence allowed within a reply, also the base of every command's overall deadline
    // (that plus the expected size at 64 KiB/s).
    explicit CPop3Session(std::unique_ptr<yunxia::net::IConnector> connector);
    virtual ~CPop3Session(); // Disconnect when connected
    CPop3Session(const CPop3Session&) = delete;
    CPop3Session& operator=(const CPop3Session&) = delete;

    // host: a server field (HOST, HOST:PORT, [v6]:PORT, pop3://..., pop3s://...); port is used
    // when it names none. With TLS not required a server without "pop3s://" gets the
    // written plain dialogue; otherwise TLS comes first (implicit, or CAPA and STLS), and USER
    // and PASS only over it. False when the connection, the upgrade or the login fails (QUIT
    // is sent after a refused greeting, USER or PASS), and at once, with nothing sent, when
    // user or password holds CR, LF or NUL.
    bool Connect(const std::string& host, const std::string& user, const std::string& password, int port);
    // QUIT and close; false when not connected or QUIT was not answered with "+OK". A session
    // that lost its place is closed without QUIT.
    bool Disconnect();
    // STAT, then (once per connection) LIST; count is clamped to the number of messages LIST
    // gave (at most a million). False when the reply is not "+OK" (upper case) followed by two
    // numbers.
    bool Stat(int& count, int& totalSize);
    // Loads the size table (STAT first when none was read on this connection); false on a
    // refused reply.
    bool List();
    // False when the table cannot be loaded, number is outside it or LIST gave it no usable
    // size (size untouched): such a message is never asked for.
    bool GetMessageSize(int number, int& size);
    // A table entry of a message LIST left out or gave no size, a negative one or one beyond 2 GiB.
    static constexpr std::uint32_t kUnknownSize = UINT32_MAX;
    // The sizes LIST gave, entry i for message i + 1, for messages up to the STAT count.
    const std::vector<std::uint32_t>& MessageSizes() const { return m_aSizes; }
    bool Noop();
    // On success text holds the message (status line and end mark dropped); untouched on failure.
    bool Retrieve(int number, std::string& text);
    // The same message handed to sink in pieces as it arrives. False on "-ERR" (at once), a
    // broken reply, or when sink refuses a piece: the rest of the reply is then read and
    // dropped (the session stays usable) or, when that fails too, the session is finished.
    bool Retrieve(int number, yunxia::IMailSink& sink);
    // The header block (TOP n 0). A block over 1 MiB fails with ECANCELED, the rest of the reply
    // read and dropped: the session stays usable.
    bool Top(int number, std::string& text);
    std::string GetLastResponse() const;
    // errno-style cause of the last failure: ETIMEDOUT (silence or deadline), EPROTONOSUPPORT
    // (reply not "+OK"), EINVAL (unresolvable host or unsafe text), ECONNRESET (peer closed),
    // EMSGSIZE (reply too long), ECANCELED (sink refused), or the socket's own code. Never
    // cleared by a success.
    int GetLastErrorCode() const;
    // Why the last failed step failed, for the user: Chinese, with the server's reply quoted
    // as it came. Empty before any failure; a success does not clear it.
    const std::string& FailureReason() const;
    // False once a reply broke off part-way (time-out, too long, closed): every command fails.
    bool IsUsable() const { return !m_bBroken; }
    // True while the connection runs over TLS.
    bool IsSecure() const { return m_pConnector->IsSecure(); }

protected:
    virtual bool ReadStatReply(int& count, int& totalSize);
    virtual bool ReadStatusLine();
    virtual bool ReadSizeListing(int expectedCount);
    virtual bool ReadMessageText(std::string& text, int messageSize);
    // Gathers one reply up to terminator into text (terminator dropped); false after the
    // silence time-out, on a closed or failed connection, beyond maxBytes, or when the reply
    // does not begin with "+OK" in any case.
    virtual bool ReadReply(std::string& text, size_t initialCapacity, std::string_view terminator, size_t maxBytes);

private:
    using Consumer = yunxia::net::CLineChannel::Consumer;

    bool SendCommand(const std::string& line, std::uint64_t expectedBytes = 0);
    bool StartTls();
    bool UpgradeWithStls();
    // A multi-line reply: status line first ("-ERR" fails at once), then the lines up to the
    // end mark handed to consume, at most maxBytes of them.
    bool ReadMultiLine(const Consumer& consume, std::uint64_t maxBytes);
    // TOP or RETR of a listed message: the reply handed to consume, not much more than the
    // listed size, in the time of that size.
    bool ReadMessageCommand(const std::string& command, int number, const Consumer& consume);
    bool ChannelFailed(yunxia::net::EChannelStatus status, std::string_view response);
    bool Refused(std::string_view reply);
    bool FailWith(int code, std::string_view response);

    std::unique_ptr<yunxia::net::IConnector> m_pConnector;
    yunxia::net::CLineChannel m_channel;
    int m_nMessageCount = 0;
    bool m_bSizesLoaded = false;
    bool m_bCountLoaded = false;
    std::vector<std::uint32_t> m_aSizes;
    bool m_bConnected = false;
    bool m_bBroken = false; // lost its place in the dialogue
    std::string m_strLastResponse;
    std::string m_strFailureReason;
    unsigned m_uReplyTimeoutMs;
    int m_nLastErrorCode = 0;
};
