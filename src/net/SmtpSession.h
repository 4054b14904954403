#pragma once
// Delivers composed mails to one SMTP server over one connection.
#include "net/Connector.h"
#include "net/LineChannel.h"
#include "net/MailServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia {
class IMailSource;
}

class CSmtpSession {
public:
    // host: a server field (HOST, HOST:PORT, [v6]:PORT, smtp://..., smtps://...); port is used
    // when it names none. The connection, the TLS policy and the silence allowed per reply and
    // per send come from connector.
    CSmtpSession(std::unique_ptr<yunxia::net::IConnector> connector, const std::string& host, int port);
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

    // With TLS not required for a server without "smtps://": greeting, HELO and AUTH LOGIN
    // as written. Otherwise TLS first (implicit, or EHLO and STARTTLS), EHLO, and AUTH LOGIN
    // (PLAIN when LOGIN is not offered), which must succeed: no AUTH offered fails too.
    // False (not connected, last error and FailureReason() set) on failure.
    bool Connect();
    // One mail whose text (header block and body, not dot-stuffed) comes from source: MAIL,
    // RCPT for each recipient, DATA, the text made transparent as it is pulled, the end mark.
    // False when not connected ("Must be connected"), when a step is refused or a send fails
    // (still connected), and when source fails: then the connection is closed without the end
    // mark, so the server stores nothing, and FailureReason() is the source's reason. After
    // a success the next mail may follow on the same connection.
    bool SendMail(std::string_view from, const std::vector<std::string>& recipients, yunxia::IMailSource& source);
    // SendMail in two halves, so that another connection can stream while this server
    // commits: SubmitMail sends up to and including the end mark (false as SendMail, and
    // then no reply is pending); ConfirmMail reads the end mark's reply. A submitted mail must
    // be confirmed before the next one or QUIT.
    bool SubmitMail(std::string_view from, const std::vector<std::string>& recipients, yunxia::IMailSource& source);
    bool ConfirmMail();
    // QUIT and close; false when QUIT was not answered with 221 (closed anyway).
    bool Disconnect();

    // The SIZE the server announced after EHLO, in bytes; 0 when it announced no limit (or
    // the plain dialogue was used). In EHLO mode MAIL FROM declares SIZE= when SIZE was
    // announced: the source's Size() plus the CR LF that precedes the end mark (dot-stuffing
    // is not counted, as RFC 1870 defines it).
    std::uint64_t GetServerSizeLimit() const { return m_uServerSizeLimit; }
    // True while the connection runs over TLS.
    bool IsSecure() const { return m_pConnector->IsSecure(); }

    const std::string& GetLastError() const;
    // Why the last failed step failed, for the user: Chinese, with the server's reply quoted
    // as it came. Empty before any failure; a success does not clear it.
    const std::string& FailureReason() const;

protected:
    // AUTH LOGIN; true also when the server does not offer it. On false the connection is closed.
    bool Authenticate();
    // Reads one whole reply for a step of the expectation table; false on another code
    // ("%d:%s", code 0 when the server closed before replying) or when the reply could not
    // be read whole ("Socket Error").
    bool ReadReply(int step);

private:
    bool SendLine(const std::string& line);
    // EHLO, STARTTLS unless TLS already runs, EHLO again, AUTH; closed on any failure.
    bool ConnectSecure(const std::string& helo);
    bool Ehlo(const std::string& name);
    bool StartTls();
    bool AuthenticateSecure();
    bool FailClosed(const char* lastError, std::string reason);
    bool SendData(yunxia::IMailSource& source);
    void CloseConnection();
    std::string HeloName() const;
    bool Fail(std::string reason);

    std::string m_strLastError = "OK";
    std::string m_strFailureReason;
    bool m_bConnected = false;
    bool m_bAwaitingData = false; // the end mark went out, its reply not read yet
    int m_nPort = 25;
    std::string m_strHost;
    bool m_bImplicitTls = false;
    std::string m_strServerError; // why the server field is unusable; empty when it is fine
    std::unique_ptr<yunxia::net::IConnector> m_pConnector;
    bool m_bEhloMode = false; // EHLO dialogue (TLS) rather than the written HELO one
    std::string m_strEhloReply;
    bool m_bOffersStartTls = false;
    bool m_bOffersAuthLogin = false;
    bool m_bOffersAuthPlain = false;
    bool m_bOffersSize = false;
    std::uint64_t m_uServerSizeLimit = 0;
    yunxia::net::CLineChannel m_channel;
    std::string m_strReply; // the last whole reply
    unsigned m_uReplyTimeoutMs = 0;
    std::string m_strMailbox;
    std::string m_strPassword;
    std::string m_strHeloName;
};
