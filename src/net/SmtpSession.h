#pragma once
// Delivers composed mails to one SMTP server over one connection.
#include "net/LineChannel.h"
#include "net/RawSocket.h"
#include "net/SocketTransport.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CMailEnvelope;

namespace yunxia {
class IMailSource;
}

class CSmtpSession {
public:
    // host may be HOST or HOST:PORT; replyTimeoutMs is the silence allowed per reply, and
    // also per send of the mail text.
    CSmtpSession(const std::string& host, int port, unsigned replyTimeoutMs = 300000);
    virtual ~CSmtpSession(); // Disconnect
    CSmtpSession(const CSmtpSession&) = delete;
    CSmtpSession& operator=(const CSmtpSession&) = delete;

    void SetServer(const char* host, int port);
    std::string GetServerName() const;
    int GetPort() const;
    // The mailbox whose local part (before the first "@"; the whole address without one) and
    // password AUTH LOGIN sends.
    void SetCredentials(const std::string& mailbox, const std::string& password);
    // The name HELO introduces; empty (the default) means the local host name.
    void SetHeloName(const std::string& name);

    // Greeting, HELO and AUTH LOGIN; false (not connected, last error set) on failure.
    bool Connect();
    // Composes the mail; false with "No Recipients" or when a header text holds CR, LF or NUL.
    virtual bool PrepareMail(CMailEnvelope& mail);
    // False with "Must be connected" when not connected; else TransmitMail's result.
    bool SendMail(CMailEnvelope& mail);
    // One mail whose text (header block and body, not dot-stuffed) comes from source: MAIL,
    // RCPT for each recipient, DATA, the text made transparent as it is pulled, the end mark.
    // False when not connected ("Must be connected"), when a step is refused or a send fails
    // (still connected), and when source fails: then the connection is closed without the end
    // mark, so the server stores nothing, and FailureReason() is the source's reason. After
    // a success the next mail may follow on the same connection.
    bool SendMail(std::string_view from, const std::vector<std::string>& recipients, yunxia::IMailSource& source);
    // MAIL, RCPT, DATA and the prepared text; false when a step is refused (still connected).
    virtual bool TransmitMail(CMailEnvelope& mail);
    // QUIT and close; false when QUIT was not answered with 221 (closed anyway).
    bool Disconnect();

    const std::string& GetLastError() const;
    // Why the last failed step failed, for the user: Chinese, with the server's reply quoted
    // as it came. Empty before any failure; a success does not clear it.
    const std::string& FailureReason() const;

    // The body of the mail as the data phase sends it (every line-leading "." doubled).
    static std::string StuffBody(const CMailEnvelope& mail);

protected:
    // AUTH LOGIN; true also when the server does not offer it. On false the connection is closed.
    bool Authenticate();
    // Reads one whole reply for a step of the expectation table; false on another code
    // ("%d:%s", code 0 when the server closed before replying) or when the reply could not
    // be read whole ("Socket Error").
    bool ReadReply(int step);

private:
    enum class EReceive { Whole, ClosedEmpty, Failed };

    bool SendLine(const std::string& line);
    // Whole: reply holds the reply up to its last line. ClosedEmpty: the server closed before
    // sending any of it. Failed: receive error, silence time-out, close mid-reply, endless reply.
    EReceive ReceiveReply(std::string& reply);
    bool SendData(yunxia::IMailSource& source);
    void CloseConnection();
    std::string HeloName() const;
    bool Fail(std::string reason);

    std::string m_strLastError = "OK";
    std::string m_strFailureReason;
    bool m_bConnected = false;
    int m_nPort = 25;
    std::string m_strHost;
    bool m_bServerValid = true; // false: the server field held a port that is not a number
    CRawSocket m_socket;
    yunxia::net::CSocketTransport m_plain { m_socket };
    yunxia::net::CLineChannel m_channel;
    std::string m_strReply; // the last whole reply
    unsigned m_uReplyTimeoutMs;
    std::string m_strMailbox;
    std::string m_strPassword;
    std::string m_strHeloName;
};
