#pragma once
// Delivers one composed mail to one SMTP server over one connection.
#include "net/RawSocket.h"

#include <string>

class CMailEnvelope;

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
    // The mailbox whose local part (before the first "@") and password AUTH LOGIN sends.
    void SetCredentials(const std::string& mailbox, const std::string& password);
    // The name HELO introduces; empty (the default) means the local host name.
    void SetHeloName(const std::string& name);

    // Greeting, HELO and AUTH LOGIN; false (not connected, last error set) on failure.
    bool Connect();
    // Composes the mail; false with "No Recipients" or when a header text holds CR, LF or NUL.
    virtual bool PrepareMail(CMailEnvelope& mail);
    // False with "Must be connected" when not connected; else TransmitMail's result.
    bool SendMail(CMailEnvelope& mail);
    // MAIL, RCPT, DATA and the prepared text; false when a step is refused (still connected).
    virtual bool TransmitMail(CMailEnvelope& mail);
    // QUIT and close; false when QUIT was not answered with 221 (closed anyway).
    bool Disconnect();

    const std::string& GetLastError() const;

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
    void CloseConnection();
    std::string HeloName() const;

    std::string m_strLastError = "OK";
    bool m_bConnected = false;
    int m_nPort = 25;
    std::string m_strHost;
    bool m_bServerValid = true; // false: the server field held a port that is not a number
    CRawSocket m_socket;
    std::string m_strReply;   // the last whole reply
    std::string m_strPending; // bytes received past the last reply
    unsigned m_uReplyTimeoutMs;
    std::string m_strMailbox;
    std::string m_strPassword;
    std::string m_strHeloName;
};
