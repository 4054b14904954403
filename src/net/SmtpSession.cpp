#include "net/SmtpSession.h"

#include "mail/Base64Coder.h"
#include "mail/MailEnvelope.h"
#include "net/DotStuffing.h"
#include "net/ProtocolText.h"
#include "platform/HostPort.h"
#include "platform/SocketStartup.h"

#include <array>
#include <cctype>
#include <cstring>
#include <unistd.h>

namespace {

struct SReplyStep {
    int code;
    const char* failure;
};

// Indexed by step: the code each reply must carry and the text used when it does not.
constexpr std::array<SReplyStep, 6> g_aReplySteps { {
    { 250, "SMTP server error" },
    { 220, "SMTP server not available" },
    { 354, "SMTP server not ready for data" },
    { 221, "SMTP server didn't terminate session" },
    { 334, "Auth error" },
    { 235, "Auth error" },
} };

// A server that never ends its reply must not make us hold unbounded text.
constexpr size_t kMaxReplyBytes = 1 << 20;

// The last line of a reply is any line that is not "ddd-...".
bool IsContinuationLine(std::string_view line)
{
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == '-';
}

int ReplyCode(std::string_view reply)
{
    long long code = 0;
    if (!yunxia::net::ReadDecimal(reply.substr(0, 3), code))
        return 0;
    return static_cast<int>(code);
}

std::string Base64Line(const std::string& text)
{
    CBase64Coder coder;
    // The coder takes the text up to its first NUL, as a C string would end there.
    auto length = static_cast<int>(std::strlen(text.c_str()));
    return coder.Encode(reinterpret_cast<const unsigned char*>(text.c_str()), length) + "\r\n";
}

bool HasSafeHeaders(const CMailEnvelope& mail)
{
    using yunxia::net::IsSafeLineText;
    if (!IsSafeLineText(mail.m_strFrom) || !IsSafeLineText(mail.m_strSubject))
        return false;
    for (const auto& recipient : mail.m_aRecipients) {
        if (!IsSafeLineText(recipient.m_strAddress) || !IsSafeLineText(recipient.m_strName))
            return false;
    }
    return true;
}

constexpr const char* kUnsafeHeaderText = "CR, LF or NUL in mail header";

// Gathers small pieces of the mail text into larger sends; large pieces go out directly.
class CDataWriter {
public:
    explicit CDataWriter(CRawSocket& socket) : m_socket(socket) { m_stage.reserve(kStageBytes); }

    void Put(std::string_view piece)
    {
        if (!m_ok)
            return;
        if (m_stage.size() + piece.size() <= kStageBytes) {
            m_stage.append(piece);
            return;
        }
        Flush();
        if (piece.size() >= kStageBytes)
            m_ok = m_ok && m_socket.SendAll(piece);
        else
            m_stage.append(piece);
    }

    void Flush()
    {
        if (m_ok && !m_stage.empty())
            m_ok = m_socket.SendAll(m_stage);
        m_stage.clear();
    }

private:
    static constexpr size_t kStageBytes = 64 * 1024;
    CRawSocket& m_socket;
    std::string m_stage;
    bool m_ok = true; // after a failed send the rest is dropped; the next reply shows it
};

} // namespace

CSmtpSession::CSmtpSession(const std::string& host, int port, unsigned replyTimeoutMs)
    : m_uReplyTimeoutMs(replyTimeoutMs)
{
    yunxia::StartSocketLayer(); // result ignored: the connect reports what matters
    // A server that stops reading the mail must not hold the send for ever either.
    m_socket.SetSendTimeout(replyTimeoutMs);
    SetServer(host.c_str(), port);
}

CSmtpSession::~CSmtpSession() { Disconnect(); }

void CSmtpSession::SetServer(const char* host, int port)
{
    if (host == nullptr)
        return;
    yunxia::HostPort parsed = yunxia::ParseHostPort(host, port);
    m_strHost = parsed.host;
    m_nPort = parsed.port;
    m_bServerValid = parsed.ok;
}

std::string CSmtpSession::GetServerName() const { return m_strHost; }

int CSmtpSession::GetPort() const { return m_nPort; }

void CSmtpSession::SetCredentials(const std::string& mailbox, const std::string& password)
{
    m_strMailbox = mailbox;
    m_strPassword = password;
}

void CSmtpSession::SetHeloName(const std::string& name) { m_strHeloName = name; }

const std::string& CSmtpSession::GetLastError() const { return m_strLastError; }

std::string CSmtpSession::HeloName() const
{
    if (!m_strHeloName.empty())
        return m_strHeloName;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

bool CSmtpSession::SendLine(const std::string& line) { return m_socket.SendAll(line); }

void CSmtpSession::CloseConnection()
{
    m_socket.Close();
    m_strPending.clear();
}

CSmtpSession::EReceive CSmtpSession::ReceiveReply(std::string& reply)
{
    size_t scanned = 0; // bytes of m_strPending already known to hold whole non-final lines
    std::array<char, 16 * 1024> chunk;
    for (;;) {
        for (size_t lf; (lf = m_strPending.find('\n', scanned)) != std::string::npos;) {
            std::string_view line(m_strPending.data() + scanned, lf - scanned);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            scanned = lf + 1;
            if (!IsContinuationLine(line)) {
                reply.assign(m_strPending, 0, scanned);
                m_strPending.erase(0, scanned);
                return EReceive::Whole;
            }
        }
        if (m_strPending.size() > kMaxReplyBytes)
            return EReceive::Failed;
        long got = m_socket.ReceiveWithin(chunk.data(), chunk.size(), m_uReplyTimeoutMs);
        if (got == 0)
            return m_strPending.empty() ? EReceive::ClosedEmpty : EReceive::Failed;
        if (got < 0)
            return EReceive::Failed; // failed or silent too long
        m_strPending.append(chunk.data(), static_cast<size_t>(got));
    }
}

bool CSmtpSession::ReadReply(int step)
{
    const SReplyStep& expected = g_aReplySteps.at(static_cast<size_t>(step));
    m_strReply.clear();
    const EReceive received = m_socket.IsOpen() ? ReceiveReply(m_strReply) : EReceive::Failed;
    if (received == EReceive::Failed) {
        m_strLastError = "Socket Error";
        return false;
    }
    // A close before any byte of the reply is an empty reply: no code, so 0.
    int code = received == EReceive::Whole ? ReplyCode(m_strReply) : 0;
    if (code == expected.code)
        return true;
    m_strLastError = std::to_string(code) + ":" + expected.failure;
    return false;
}

bool CSmtpSession::Connect()
{
    if (m_bConnected)
        return true;
    m_strPending.clear();
    if (!m_socket.Create()) {
        m_strLastError = "Unable to create the socket";
        return false;
    }
    if (!m_bServerValid || !m_socket.Connect(m_strHost, m_nPort)) {
        m_strLastError = "Unable to connect to server";
        CloseConnection();
        return false;
    }
    if (!ReadReply(1)) {
        m_strLastError = "Server didn't respond";
        CloseConnection();
        return false;
    }
    std::string helo = HeloName();
    if (!yunxia::net::IsSafeLineText(helo)) {
        m_strLastError = "CR, LF or NUL in HELO name";
        CloseConnection();
        return false;
    }
    SendLine("HELO " + helo + "\r\n");
    if (!ReadReply(0)) {
        CloseConnection();
        return false;
    }
    m_bConnected = true;
    if (!Authenticate()) {
        m_bConnected = false;
        return false;
    }
    return true;
}

bool CSmtpSession::Authenticate()
{
    if (!m_bConnected)
        return false;
    SendLine("auth login\r\n");
    if (!ReadReply(4)) {
        // Servers that do not offer AUTH LOGIN take the mail without it.
        m_strLastError = "SMTP server with no auth";
        return true;
    }
    size_t at = m_strMailbox.find('@');
    std::string user = at == std::string::npos ? std::string() : m_strMailbox.substr(0, at);
    SendLine(Base64Line(user));
    if (!ReadReply(4)) {
        m_strLastError = "Unknown Error";
    } else {
        SendLine(Base64Line(m_strPassword));
        if (ReadReply(5))
            return true;
    }
    CloseConnection(); // no QUIT after a refused login
    return false;
}

bool CSmtpSession::PrepareMail(CMailEnvelope& mail)
{
    if (mail.GetRecipientCount() == 0) {
        m_strLastError = "No Recipients";
        return false;
    }
    if (!HasSafeHeaders(mail)) {
        m_strLastError = kUnsafeHeaderText;
        return false;
    }
    mail.Compose();
    return true;
}

bool CSmtpSession::SendMail(CMailEnvelope& mail)
{
    if (!m_bConnected) {
        m_strLastError = "Must be connected";
        return false;
    }
    return TransmitMail(mail);
}

bool CSmtpSession::TransmitMail(CMailEnvelope& mail)
{
    if (!m_bConnected) {
        m_strLastError = "Must be connected";
        return false;
    }
    if (!HasSafeHeaders(mail)) {
        m_strLastError = kUnsafeHeaderText;
        return false;
    }
    SendLine("MAIL From: <" + mail.m_strFrom + ">\r\n");
    if (!ReadReply(0))
        return false;
    // A refused recipient decides nothing: the others still get the mail.
    for (int i = 0; i < mail.GetRecipientCount(); ++i) {
        std::string address;
        std::string name;
        mail.GetRecipient(address, name, i);
        SendLine("RCPT TO: <" + address + ">\r\n");
        ReadReply(0);
    }
    SendLine("DATA\r\n");
    if (!ReadReply(2))
        return false;
    CDataWriter writer(m_socket);
    writer.Put(mail.m_strHeader);
    yunxia::net::ForEachStuffedSegment(mail.m_strBody, [&](std::string_view piece) { writer.Put(piece); });
    writer.Put("\r\n.\r\n");
    writer.Flush();
    return ReadReply(0);
}

bool CSmtpSession::Disconnect()
{
    if (!m_bConnected)
        return true;
    SendLine("QUIT\r\n");
    bool ok = ReadReply(3);
    CloseConnection();
    m_bConnected = false;
    return ok;
}

std::string CSmtpSession::StuffBody(const CMailEnvelope& mail) { return yunxia::net::StuffDots(mail.m_strBody); }
