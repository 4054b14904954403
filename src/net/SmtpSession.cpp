#include "net/SmtpSession.h"

#include "mail/Base64Coder.h"
#include "mail/MailStream.h"
#include "net/DotStuffing.h"
#include "net/FailureText.h"
#include "net/ProtocolText.h"
#include "net/SmtpReply.h"
#include "platform/Decimal.h"

#include <array>
#include <cstring>
#include <strings.h>
#include <unistd.h>

using yunxia::net::EChannelStatus;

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

std::string Base64Line(const std::string& text)
{
    CBase64Coder coder;
    // The coder takes the text up to its first NUL, as a C string would end there.
    auto length = static_cast<int>(std::strlen(text.c_str()));
    return coder.Encode(reinterpret_cast<const unsigned char*>(text.c_str()), length) + "\r\n";
}

// The text up to the first separator (all of it without one); rest moves behind it.
std::string_view NextWord(std::string_view& rest, char separator)
{
    const size_t at = rest.find(separator);
    const std::string_view word = rest.substr(0, at);
    rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1);
    return word;
}

// Extension keywords and mechanisms compare without regard to case (ASCII).
bool IsWord(std::string_view text, std::string_view word)
{
    return text.size() == word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

constexpr const char* kUnsafeHeaderText = "CR, LF or NUL in mail header";
constexpr const char* kUnsafeHeaderReason = "邮件地址或标题中含有回车、换行或空字符";
constexpr const char* kLoginNameHint = "（登录名是备份邮箱“@”前面的部分；有些邮箱服务商要求用完整的邮箱地址登录）";

// Gathers small pieces of the mail text into larger sends; large pieces go out directly.
class CDataWriter {
public:
    explicit CDataWriter(yunxia::net::CLineChannel& channel) : m_channel(channel) { m_stage.reserve(kStageBytes); }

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
            m_ok = m_ok && m_channel.WriteAll(piece);
        else
            m_stage.append(piece);
    }

    void Flush()
    {
        if (m_ok && !m_stage.empty())
            m_ok = m_channel.WriteAll(m_stage);
        m_stage.clear();
    }

    bool Ok() const { return m_ok; }

private:
    static constexpr size_t kStageBytes = 256 * 1024;
    yunxia::net::CLineChannel& m_channel;
    std::string m_stage;
    bool m_ok = true; // after a failed send the rest is dropped
};

} // namespace

CSmtpSession::CSmtpSession(std::unique_ptr<yunxia::net::IConnector> connector, const std::string& host, int port)
    : m_pConnector(std::move(connector)), m_uReplyTimeoutMs(m_pConnector->Policy().m_uReplyTimeoutMs)
{
    m_channel.SetSilenceTimeout(m_uReplyTimeoutMs);
    SetServer(host.c_str(), port);
}

CSmtpSession::~CSmtpSession() { Disconnect(); }

void CSmtpSession::SetServer(const char* host, int port)
{
    if (host == nullptr)
        return;
    yunxia::net::SMailServer server;
    server.host = host;
    server.port = port;
    if (!yunxia::net::ParseMailServer(host, yunxia::net::EMailProtocol::Smtp,
        yunxia::net::MailServerFieldName(yunxia::net::EMailProtocol::Smtp), server, m_strServerError, port))
        server.host = host; // kept for GetServerName; Connect refuses it
    m_strHost = server.host;
    m_nPort = server.port;
    m_bImplicitTls = server.implicitTls;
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

const std::string& CSmtpSession::FailureReason() const { return m_strFailureReason; }

bool CSmtpSession::Fail(std::string reason)
{
    m_strFailureReason = std::move(reason);
    return false;
}

std::string CSmtpSession::HeloName() const
{
    if (!m_strHeloName.empty())
        return m_strHeloName;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

bool CSmtpSession::SendLine(const std::string& line)
{
    if (m_channel.WriteAll(line))
        return true;
    // The reply that follows shows the failure; the reason says what happened to the send.
    Fail(yunxia::net::ChannelFailureText(m_channel.Status(), m_channel.Error(), m_uReplyTimeoutMs));
    return false;
}

void CSmtpSession::CloseConnection()
{
    m_bAwaitingData = false;
    m_channel.Attach(nullptr);
    m_pConnector->Close();
}

bool CSmtpSession::FailClosed(const char* lastError, std::string reason)
{
    if (lastError != nullptr)
        m_strLastError = lastError;
    if (!reason.empty())
        m_strFailureReason = std::move(reason);
    CloseConnection();
    return false;
}

bool CSmtpSession::ReadReply(int step)
{
    using yunxia::net::ESmtpReply;
    const SReplyStep& expected = g_aReplySteps.at(static_cast<size_t>(step));
    ESmtpReply received = ESmtpReply::Failed;
    m_strReply.clear();
    const bool open = m_channel.Transport() != nullptr;
    if (open)
        received = yunxia::net::ReadSmtpReply(m_channel, m_strReply, kMaxReplyBytes);
    if (received == ESmtpReply::Failed) {
        m_strLastError = "Socket Error";
        return Fail(open
                ? yunxia::net::ChannelFailureText(m_channel.Status(), m_channel.Error(), m_uReplyTimeoutMs)
                : "未连接到服务器");
    }
    // A close before any byte of the reply is an empty reply: no code, so 0.
    int code = received == ESmtpReply::Whole ? yunxia::net::SmtpReplyCode(m_strReply) : 0;
    if (code == expected.code)
        return true;
    m_strLastError = std::to_string(code) + ":" + expected.failure;
    if (received != ESmtpReply::Whole)
        return Fail("服务器关闭了连接");
    // 535, the login refused: the name sent is only the part of the mailbox before "@".
    return Fail(yunxia::net::ServerReplyText(m_strReply) + (code == 535 ? kLoginNameHint : ""));
}

bool CSmtpSession::Connect()
{
    if (m_bConnected)
        return true;
    m_bEhloMode = m_bImplicitTls || m_pConnector->Policy().m_bTlsRequired;
    m_uServerSizeLimit = 0;
    m_bOffersSize = false;
    if (!m_strServerError.empty()) {
        m_strLastError = "Unable to connect to server";
        return Fail(m_strServerError);
    }
    if (!m_pConnector->Open(m_strHost, m_nPort)) {
        const bool noSocket = m_pConnector->Failure() == yunxia::net::EConnectFailure::Socket;
        m_strLastError = noSocket ? "Unable to create the socket" : "Unable to connect to server";
        return Fail(m_pConnector->FailureReason());
    }
    m_channel.Attach(m_pConnector->Transport());
    if (m_bImplicitTls && !StartTls())
        return false;
    if (!ReadReply(1)) {
        m_strLastError = "Server didn't respond";
        CloseConnection();
        return false;
    }
    std::string helo = HeloName();
    if (!yunxia::net::IsSafeLineText(helo))
        return FailClosed("CR, LF or NUL in HELO name", "本机名称中含有回车、换行或空字符");
    if (m_bEhloMode)
        return ConnectSecure(helo);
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

bool CSmtpSession::ConnectSecure(const std::string& helo)
{
    if (!Ehlo(helo))
        return false;
    if (!m_pConnector->IsSecure()) {
        // Required TLS is never skipped: no STARTTLS, no login.
        if (!m_bOffersStartTls)
            return FailClosed("Server offers no STARTTLS",
                "服务器没有提供 STARTTLS 加密（" + yunxia::net::ServerReplyText(m_strEhloReply) + "）");
        SendLine("STARTTLS\r\n");
        if (!ReadReply(1))
            return FailClosed(nullptr, "");
        if (!StartTls() || !Ehlo(helo)) // capabilities read again, over TLS
            return false;
    }
    m_bConnected = true;
    if (!AuthenticateSecure()) {
        m_bConnected = false;
        return false;
    }
    return true;
}

bool CSmtpSession::StartTls()
{
    // Whatever came in the clear after the go-ahead must not be read as if it were secure.
    m_channel.Attach(nullptr);
    if (!m_pConnector->StartTls())
        return FailClosed("TLS handshake failed", m_pConnector->FailureReason());
    m_channel.Attach(m_pConnector->Transport());
    return true;
}

bool CSmtpSession::Ehlo(const std::string& name)
{
    SendLine("EHLO " + name + "\r\n");
    if (!ReadReply(0))
        return FailClosed(nullptr, "");
    m_strEhloReply = m_strReply;
    m_bOffersStartTls = m_bOffersAuthLogin = m_bOffersAuthPlain = m_bOffersSize = false;
    m_uServerSizeLimit = 0;
    std::string_view rest = m_strEhloReply;
    bool first = true;
    while (!rest.empty()) {
        std::string_view line = NextWord(rest, '\n');
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (first || line.size() < 4) {
            first = false; // the greeting line names the server, not an extension
            continue;
        }
        const std::string_view text = line.substr(4);
        const std::string_view keyword = text.substr(0, text.find(' '));
        if (IsWord(keyword, "STARTTLS"))
            m_bOffersStartTls = true;
        if (IsWord(keyword, "AUTH") || IsWord(keyword.substr(0, 5), "AUTH=")) {
            std::string_view mechanisms = text.size() > 5 ? text.substr(5) : std::string_view();
            while (!mechanisms.empty()) {
                const std::string_view mechanism = NextWord(mechanisms, ' ');
                m_bOffersAuthLogin = m_bOffersAuthLogin || IsWord(mechanism, "LOGIN");
                m_bOffersAuthPlain = m_bOffersAuthPlain || IsWord(mechanism, "PLAIN");
            }
        }
        if (IsWord(keyword, "SIZE")) {
            m_bOffersSize = true;
            const long long limit = yunxia::ParseDecimal<long long>(text.substr(4), yunxia::EDecimalForm::Leading).value_or(0);
            if (limit > 0)
                m_uServerSizeLimit = static_cast<std::uint64_t>(limit);
        }
    }
    return true;
}

bool CSmtpSession::AuthenticateSecure()
{
    if (m_strMailbox.empty() && m_strPassword.empty())
        return true; // nothing to prove
    // A login name must not be empty: without an at sign the whole mailbox is the name.
    size_t at = m_strMailbox.find('@');
    std::string user = at == std::string::npos ? m_strMailbox : m_strMailbox.substr(0, at);
    if (m_bOffersAuthLogin) {
        SendLine("AUTH LOGIN\r\n");
        if (!ReadReply(4))
            return FailClosed(nullptr, "");
        SendLine(Base64Line(user));
        if (!ReadReply(4))
            return FailClosed("Unknown Error", "");
        SendLine(Base64Line(m_strPassword));
        if (!ReadReply(5))
            return FailClosed(nullptr, "");
        return true;
    }
    if (m_bOffersAuthPlain) {
        std::string credentials = std::string(1, '\0') + user + std::string(1, '\0') + m_strPassword;
        CBase64Coder coder;
        SendLine("AUTH PLAIN " +
            coder.Encode(reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size())) +
            "\r\n");
        if (!ReadReply(5))
            return FailClosed(nullptr, "");
        return true;
    }
    // Going on without a login would hand the mail to a server that never checked who we are.
    return FailClosed("SMTP server with no auth",
        "服务器没有提供 AUTH LOGIN 或 AUTH PLAIN 登录（" + yunxia::net::ServerReplyText(m_strEhloReply) + "）");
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
    // Without an "@" the whole address is the user, as the POP3 login uses it.
    std::string user = at == std::string::npos ? m_strMailbox : m_strMailbox.substr(0, at);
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

bool CSmtpSession::SendMail(std::string_view from, const std::vector<std::string>& recipients, yunxia::IMailSource& source)
{
    return SubmitMail(from, recipients, source) && ConfirmMail();
}

bool CSmtpSession::SubmitMail(std::string_view from, const std::vector<std::string>& recipients, yunxia::IMailSource& source)
{
    if (m_bAwaitingData) {
        m_strLastError = "Reply pending";
        return Fail("上一封邮件的回复还没有读取");
    }
    if (!m_bConnected) {
        m_strLastError = "Must be connected";
        return Fail("未连接到服务器");
    }
    bool safe = yunxia::net::IsSafeLineText(from);
    for (const auto& recipient : recipients)
        safe = safe && yunxia::net::IsSafeLineText(recipient);
    if (!safe) {
        m_strLastError = kUnsafeHeaderText;
        return Fail(kUnsafeHeaderReason);
    }
    std::string mailFrom = "MAIL From: <" + std::string(from) + ">";
    if (m_bEhloMode && m_bOffersSize)
        mailFrom += " SIZE=" + std::to_string(source.Size() + 2); // the CR LF before the end mark
    SendLine(mailFrom + "\r\n");
    if (!ReadReply(0))
        return false;
    // A refused recipient decides nothing: the others still get the mail.
    std::string refusal; // why the first refused recipient was refused
    for (const auto& recipient : recipients) {
        SendLine("RCPT TO: <" + recipient + ">\r\n");
        if (!ReadReply(0) && refusal.empty())
            refusal = m_strFailureReason;
    }
    SendLine("DATA\r\n");
    if (!ReadReply(2)) {
        // A server that refused the recipients refuses the data for that reason.
        if (!refusal.empty())
            m_strFailureReason = refusal;
        return false;
    }
    return SendData(source);
}

bool CSmtpSession::SendData(yunxia::IMailSource& source)
{
    CDataWriter writer(m_channel);
    yunxia::net::CDotStuffer stuffer;
    auto put = [&](std::string_view piece) { writer.Put(piece); };
    for (;;) {
        std::string_view chunk;
        if (!source.Next(chunk)) {
            // Without the end mark the server drops what it got.
            CloseConnection();
            m_bConnected = false;
            m_strLastError = "Mail text could not be read";
            return Fail(source.Error());
        }
        if (chunk.empty())
            break;
        stuffer.Feed(chunk, put);
        if (!writer.Ok())
            break;
    }
    writer.Put("\r\n.\r\n");
    writer.Flush();
    if (!writer.Ok()) {
        m_strLastError = "Socket Error";
        return Fail(yunxia::net::ChannelFailureText(m_channel.Status(), m_channel.Error(), m_uReplyTimeoutMs));
    }
    m_bAwaitingData = true;
    return true;
}

bool CSmtpSession::ConfirmMail()
{
    if (!m_bAwaitingData) {
        m_strLastError = "No mail pending";
        return Fail("没有等待回复的邮件");
    }
    m_bAwaitingData = false;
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
