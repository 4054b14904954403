/*
 * Drives an IMAP dialogue over a connector's transport, one command at a time. Run sends through
 * Issue and waits for the answer in AwaitTagged; replies are read by ReadResponse, which joins
 * lines and literals for the parser. Untagged data first updates shared state (capabilities,
 * message count), then goes to the command's handler; the tagged answer stays in m_tagged.
 * Failures come in two sorts: Refused leaves the dialogue usable, Broken ends it. Connect has to
 * succeed before other commands, and BeginAppend has to be followed by FinishAppend.
 */
#include "net/ImapSession.h"

#include "mail/Base64Coder.h"
#include "mail/MailStream.h"
#include "net/FailureText.h"
#include "net/ImapText.h"
#include "net/MailServer.h"
#include "net/ProtocolText.h"
#include "platform/Decimal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <strings.h>

using yunxia::net::EChannelStatus;
using yunxia::net::SImapResponse;
using yunxia::net::SImapValue;
using EPart = CImapSession::SPart::EKind;

namespace {

constexpr std::size_t kLineMax = 1 << 20;                   // one line of a response
constexpr std::uint64_t kSmallLiteralMax = 1 << 20;         // a literal kept in the response (a header)
constexpr std::size_t kResponseMax = std::size_t(16) << 20; // a response with its small literals
constexpr std::uint64_t kFloorBytesPerSecond = 64 * 1024;   // slower than this is an attack or a dead line
constexpr std::size_t kUidsPerFetch = 500;                  // keeps a FETCH line short for every server
constexpr std::size_t kRawKept = 4096;                      // of a response, for the last response

constexpr const char* kNotUnderstood = "服务器的应答无法理解";

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

CImapSession::SPart Text(std::string text) { return { EPart::Text, std::move(text) }; }

// A string argument: quoted when it can be, a literal otherwise.
void AddString(std::vector<CImapSession::SPart>& parts, std::string_view text)
{
    if (std::optional<std::string> quoted = yunxia::net::QuotedString(text))
        parts.push_back(Text(*quoted));
    else
        parts.push_back({ EPart::Literal, std::string(text) });
}

using FetchPairs = std::vector<std::pair<std::string, const SImapValue*>>;

// The items of a FETCH response as name and value; nullopt for another response, and also
// (ok false) when it is no list of pairs of a known-looking name and a value (a literal longer
// than announced leaves such garbage).
std::optional<FetchPairs> FetchItems(const SImapResponse& response, bool& ok)
{
    // For any other response ok is already true, so a handler that returns ok passes over it. A
    // FETCH starts as false and stays so until its whole list has proved well formed.
    ok = response.m_strName != "FETCH";
    if (ok || response.m_aData.size() != 1 || !response.m_aData[0].IsList())
        return std::nullopt;
    const auto& items = response.m_aData[0].m_aItems;
    if (items.size() % 2 != 0)
        return std::nullopt;
    FetchPairs pairs;
    for (std::size_t i = 0; i < items.size(); i += 2) {
        if (items[i].m_eKind != SImapValue::EKind::Atom)
            return std::nullopt;
        std::string name = Upper(items[i].m_strText);
        // Lets through names such as BODY[HEADER] or BODY[HEADER.FIELDS (DATE)]; a character
        // outside this set suggests that mail text is being read as protocol.
        for (char c : name) {
            const auto u = static_cast<unsigned char>(c);
            if (!std::isupper(u) && !std::isdigit(u) && std::string_view(".[]<>() -").find(c) == std::string_view::npos)
                return std::nullopt;
        }
        // The value is a pointer into response, so the pairs must not outlive it.
        pairs.emplace_back(std::move(name), &items[i + 1]);
    }
    ok = true;
    return pairs;
}

const SImapValue* FetchItem(const FetchPairs& items, std::string_view name)
{
    for (const auto& [key, value] : items) {
        if (key == name)
            return value;
    }
    return nullptr;
}

} // namespace

// The time-out is read through m_pConnector because connector has been moved from by then; this
// relies on m_pConnector being declared before m_uReplyTimeoutMs. The connector must not be null.
CImapSession::CImapSession(std::unique_ptr<yunxia::net::IConnector> connector)
    : m_pConnector(std::move(connector)), m_uReplyTimeoutMs(m_pConnector->Policy().m_uReplyTimeoutMs)
{
    m_channel.SetSilenceTimeout(m_uReplyTimeoutMs);
}

// Logging out talks to the server, so destroying a connected session can wait for up to the reply
// deadline.
CImapSession::~CImapSession()
{
    if (m_bConnected)
        Logout();
}

// The stored words are in upper case, so raising name as well makes the test ignore case.
bool CImapSession::HasCapability(std::string_view name) const { return m_capabilities.count(Upper(name)) != 0; }

// Reads the number out of a word like "APPENDLIMIT=35882577". 0 stands for no usable limit: the
// word is absent or its value is not a number.
std::uint64_t CImapSession::AppendLimit() const
{
    for (const std::string& word : m_capabilities) {
        if (word.rfind("APPENDLIMIT=", 0) == 0)
            return yunxia::ParseDecimal<std::uint64_t>(std::string_view(word).substr(12)).value_or(0);
    }
    return 0;
}

// Replaces the set rather than adding to it, because each announcement is the complete list for
// the current state of the connection.
void CImapSession::SetCapabilities(const std::vector<std::string>& words)
{
    m_capabilities.clear();
    for (const std::string& word : words)
        m_capabilities.insert(Upper(word));
}

// Marks the dialogue as lost: afterwards Issue sends no command and Logout closes without a
// LOGOUT. m_strRaw must already hold the offending response, since it is copied here for the last
// response.
bool CImapSession::Broken(std::string reason)
{
    m_bBroken = true;
    m_strFailureReason = std::move(reason);
    m_strLastResponse = m_strRaw;
    return false;
}

bool CImapSession::ChannelFailed(EChannelStatus status)
{
    return Broken(yunxia::net::ChannelFailureText(status, m_channel.Error(), m_uReplyTimeoutMs));
}

// The server said no but the dialogue goes on, so m_bBroken stays as it is. m_tagged must be set
// before the call: its tag's length decides what is cut, such as the 4 characters "Y12 " from "Y12
// NO denied".
bool CImapSession::Refused()
{
    m_strLastResponse = m_strRaw;
    std::string_view reply = m_strRaw;
    reply.remove_prefix(std::min(reply.size(), m_tagged.m_strTag.size() + 1)); // the tag is ours, not the server's words
    m_strFailureReason = yunxia::net::ServerReplyText(reply);
    return false;
}

// Bounds the whole command, where the silence time-out bounds a single wait. With a 20000 ms reply
// time-out and 10 MiB expected, the transfer adds 160000 ms at 64 KiB a second, giving 180 seconds
// in all.
void CImapSession::StartDeadline(std::uint64_t expectedBytes)
{
    using namespace std::chrono;
    auto allowed = milliseconds(m_uReplyTimeoutMs) + milliseconds(expectedBytes * 1000 / kFloorBytesPerSecond);
    m_channel.SetDeadline(yunxia::net::CLineChannel::Clock::now() + allowed);
}

bool CImapSession::Write(std::string_view bytes)
{
    if (m_channel.WriteAll(bytes))
        return true;
    return ChannelFailed(m_channel.Status());
}

// Collects one response in raw: each line that announces a literal is followed by that literal's
// bytes and then by the next line, until a line announces none. Only then is the whole parsed.
// Every failure goes through Broken, so a false result always means that the connection is of no
// more use.
bool CImapSession::ReadResponse(SImapResponse& response, SBodyTarget* body)
{
    std::string raw;
    std::string line;
    for (;;) {
        EChannelStatus status = m_channel.ReadUntil("\r\n", line, kLineMax);
        if (status != EChannelStatus::Ok) {
            m_strRaw = raw.substr(0, kRawKept) + line.substr(0, kRawKept);
            return ChannelFailed(status);
        }
        std::optional<std::uint64_t> literal = yunxia::net::TrailingLiteral(line);
        if (!literal) {
            raw += line;
            break;
        }
        const std::size_t open = line.rfind('{');
        const std::string_view before = std::string_view(line).substr(0, open);
        // The "* " test needs the start of the response, which is in raw once an earlier literal
        // has been read and in line before that.
        const std::string_view start = raw.empty() ? std::string_view(line) : std::string_view(raw);
        // Only the first BODY[] literal of an untagged response goes to the target. In "* 5 FETCH
        // (UID 9 BODY[] {342}" the text before the brace ends in "BODY[] ", so the 342 bytes that
        // follow are the mail.
        if (body != nullptr && !body->m_bCame && start.substr(0, 2) == "* " &&
            before.size() >= 7 && strncasecmp(before.data() + before.size() - 7, "BODY[] ", 7) == 0) {
            // The mail itself: to the sink as it comes, never into memory.
            if (*literal > body->m_uCap) {
                m_strRaw = raw + line;
                return Broken("服务器送来的邮件比它报的大小还大");
            }
            body->m_bCame = true;
            body->m_uSeen = *literal;
            auto consume = [&](std::string_view piece) {
                if (!body->m_bRefused && !body->m_consume(piece))
                    body->m_bRefused = true;
                return !body->m_bRefused;
            };
            status = m_channel.ReadExactly(*literal, consume);
            // Stopped means that the sink refused a piece. That is no channel failure, so reading
            // goes on to the end of the response and FetchBody reports the refusal from
            // m_bRefused.
            if (status != EChannelStatus::Ok && status != EChannelStatus::Stopped) {
                m_strRaw = raw + line;
                return ChannelFailed(status);
            }
            // An empty literal takes the place of the mail, so the parser still sees a string
            // value after BODY[] and the list keeps its pairs.
            raw.append(before).append("{0}\r\n");
            continue;
        }
        // Checked before any byte of the literal is read, so the announced size cannot make raw
        // grow beyond the bound.
        if (*literal > kSmallLiteralMax || raw.size() + line.size() + *literal > kResponseMax) {
            m_strRaw = raw.substr(0, kRawKept) + line.substr(0, kRawKept);
            return ChannelFailed(EChannelStatus::TooLong);
        }
        raw.append(line).append("\r\n");
        auto append = [&](std::string_view piece) {
            raw.append(piece);
            return true;
        };
        status = m_channel.ReadExactly(*literal, append);
        if (status != EChannelStatus::Ok) {
            m_strRaw = raw.substr(0, kRawKept);
            return ChannelFailed(status);
        }
    }
    // Set before parsing, because Broken copies it when the response makes no sense.
    m_strRaw = raw.substr(0, kRawKept);
    std::string error;
    std::optional<SImapResponse> parsed = yunxia::net::ParseImapResponse(raw, error);
    if (!parsed)
        return Broken(kNotUnderstood);
    response = std::move(*parsed);
    return true;
}

// Applies what any response may carry, whichever command is running. It has to run before the
// command's handler, and false means that the server is hanging up.
bool CImapSession::Untagged(const SImapResponse& response)
{
    // The first two characters are the "* " in front of the server's words.
    if (response.m_strStatus == "BYE")
        return Broken(yunxia::net::ServerReplyText(std::string_view(m_strRaw).substr(std::min<std::size_t>(2, m_strRaw.size()))));
    if (response.m_strCode == "CAPABILITY")
        SetCapabilities(response.m_aCodeArgs);
    if (response.m_strName == "CAPABILITY") {
        std::vector<std::string> words;
        for (const SImapValue& value : response.m_aData)
            words.push_back(value.m_strText);
        SetCapabilities(words);
    }
    if (response.m_strName == "EXISTS" && response.m_number)
        m_uExists = *response.m_number;
    return true;
}

// Waits for the server's go-ahead in the middle of a command. Untagged data may arrive first and
// is handled as in AwaitTagged; a tagged answer here means that the command ended early, which
// counts as a refusal.
bool CImapSession::AwaitContinuation(const DataHandler& handle)
{
    for (;;) {
        SImapResponse response;
        if (!ReadResponse(response, nullptr))
            return false;
        switch (response.m_eKind) {
        case SImapResponse::EKind::Continuation:
            return true;
        case SImapResponse::EKind::Untagged:
            if (!Untagged(response))
                return false;
            // Statuses have an empty name and are not passed on; a handler returning false
            // declares the data malformed.
            if (handle && !response.m_strName.empty() && !handle(response))
                return Broken(kNotUnderstood);
            continue;
        case SImapResponse::EKind::Tagged:
            if (response.m_strTag != m_strTag)
                return Broken(kNotUnderstood);
            // Refused before the literal went: the server is ready for the next command.
            m_tagged = std::move(response);
            return Refused();
        }
    }
}

bool CImapSession::StreamLiteral(yunxia::IMailSource& source)
{
    for (;;) {
        std::string_view chunk;
        if (!source.Next(chunk)) {
            // The server waits for the rest of the literal: only closing keeps it from
            // storing a cut mail.
            m_bBroken = true;
            CloseConnection();
            // Set after closing, so that the source's own error is what the user gets.
            m_strFailureReason = source.Error();
            return false;
        }
        if (chunk.empty())
            return Write("\r\n"); // the CR LF an SMTP server keeps before the end mark
        if (!Write(chunk))
            return false;
    }
}

bool CImapSession::Run(const std::vector<SPart>& parts, const DataHandler& handle, SBodyTarget* body,
    std::uint64_t expectedBytes, yunxia::IMailSource* streamed)
{
    return Issue(parts, handle, expectedBytes, streamed) && AwaitTagged(handle, body);
}

// Sends one command without waiting for its tagged answer. Text gathers in pending and goes out
// when a literal, an answer or the end forces it. A folder named Sent and a 1024-byte mail, with
// LITERAL+, give "Y7 APPEND "Sent" (\Seen) {1026+}", the mail and its CR LF, then the CR LF that
// ends the command.
bool CImapSession::Issue(const std::vector<SPart>& parts, const DataHandler& handle, std::uint64_t expectedBytes,
    yunxia::IMailSource* streamed)
{
    if (!m_bConnected || m_bBroken) {
        m_strFailureReason = "与服务器的对话已中断";
        return false;
    }
    StartDeadline(expectedBytes);
    // A fresh tag for each command lets a stray answer to an earlier one be told apart.
    m_strTag = "Y" + std::to_string(++m_uTag);
    std::string pending = m_strTag + " ";
    for (const SPart& part : parts) {
        if (part.m_eKind == EPart::Text) {
            pending += part.m_strText;
            continue;
        }
        if (part.m_eKind == EPart::Answer) {
            if (!Write(pending + "\r\n") || !AwaitContinuation(handle))
                return false;
            pending = part.m_strText;
            continue;
        }
        // The 2 extra bytes are the CR LF that StreamLiteral writes after the source; the
        // announced size and the bytes sent must agree exactly, or the server takes the command's
        // end for mail text or the reverse.
        const std::uint64_t size = part.m_eKind == EPart::Stream ? streamed->Size() + 2 : part.m_strText.size();
        const bool nonSync = HasCapability("LITERAL+");
        pending += "{" + std::to_string(size) + (nonSync ? "+" : "") + "}\r\n";
        // Without LITERAL+ the server must agree before the bytes go out. With it they follow at
        // once, and a refusal is met later in AwaitTagged.
        if (!Write(pending) || (!nonSync && !AwaitContinuation(handle)))
            return false;
        pending.clear();
        if (part.m_eKind == EPart::Stream ? !StreamLiteral(*streamed) : !Write(part.m_strText))
            return false;
    }
    return Write(pending + "\r\n");
}

// Reads until the answer with the current tag arrives and leaves it in m_tagged, where callers
// look up its response code. Data handlers run along the way, so they may have collected results
// even when the command is refused in the end.
bool CImapSession::AwaitTagged(const DataHandler& handle, SBodyTarget* body)
{
    for (;;) {
        SImapResponse response;
        if (!ReadResponse(response, body))
            return false;
        // The literals and answers have all been sent by now, so a request for more means that the
        // two sides are out of step.
        if (response.m_eKind == SImapResponse::EKind::Continuation)
            return Broken(kNotUnderstood);
        if (response.m_eKind == SImapResponse::EKind::Untagged) {
            if (!Untagged(response))
                return false;
            if (handle && !response.m_strName.empty() && !handle(response))
                return Broken(kNotUnderstood);
            continue;
        }
        if (response.m_strTag != m_strTag)
            return Broken(kNotUnderstood);
        m_tagged = std::move(response);
        if (m_tagged.m_strCode == "CAPABILITY")
            SetCapabilities(m_tagged.m_aCodeArgs);
        return m_tagged.m_strStatus == "OK" || Refused();
    }
}

bool CImapSession::OpenConnection(const std::string& host, int port)
{
    if (!m_pConnector->Open(host, port)) {
        m_strFailureReason = m_pConnector->FailureReason();
        return false;
    }
    m_channel.Attach(m_pConnector->Transport());
    m_bConnected = true;
    return true;
}

// The channel lets go of the transport before the connector closes it, so that it is not left
// pointing at a closed pipe. A pending append is forgotten, since its answer can no longer come.
void CImapSession::CloseConnection()
{
    m_bConnected = false;
    m_bAppendPending = false;
    m_channel.Attach(nullptr);
    m_pConnector->Close();
}

bool CImapSession::StartTls()
{
    // Whatever came in the clear after the go-ahead must not be read as if it were secure.
    m_channel.Attach(nullptr);
    if (m_pConnector->StartTls()) {
        m_channel.Attach(m_pConnector->Transport());
        return true;
    }
    return Broken(m_pConnector->FailureReason()); // nothing more goes out, not even LOGOUT
}

// Accepts an untagged OK or PREAUTH; the latter means that the server already regards the client
// as logged in, and Connect then skips the login.
bool CImapSession::ReadGreeting(bool& preauth)
{
    StartDeadline(0);
    SImapResponse greeting;
    if (!ReadResponse(greeting, nullptr))
        return false;
    if (greeting.m_eKind != SImapResponse::EKind::Untagged ||
        (greeting.m_strStatus != "OK" && greeting.m_strStatus != "PREAUTH")) {
        if (greeting.m_strStatus == "BYE")
            return Untagged(greeting);
        return Broken(yunxia::net::ServerReplyText(m_strRaw));
    }
    preauth = greeting.m_strStatus == "PREAUTH";
    // Cleared before Untagged, which fills the set again when the greeting carries a CAPABILITY
    // code; clearing afterwards would lose it.
    m_capabilities.clear();
    return Untagged(greeting);
}

// The words arrive as untagged data during Run. Clearing first means that what is found afterwards
// comes from this answer and not from an earlier stage of the connection.
bool CImapSession::LoadCapabilities()
{
    m_capabilities.clear();
    if (!Run({ Text("CAPABILITY") }))
        return false;
    if (m_capabilities.empty())
        return Broken("服务器没有说明它支持的功能（CAPABILITY）");
    return true;
}

// Prefers AUTHENTICATE PLAIN and falls back to LOGIN. LOGINDISABLED is checked first and rules out
// both, before any credentials are sent.
bool CImapSession::Login(const std::string& user, const std::string& password)
{
    if (HasCapability("LOGINDISABLED")) {
        m_strFailureReason = "服务器不允许未加密的登录";
        return false;
    }
    if (HasCapability("AUTH=PLAIN")) {
        std::string message;
        // PLAIN joins an empty authorization identity, the user and the password with null
        // characters: "ab" and "cd" make 6 bytes. This is why Connect turns away names and
        // passwords with a null in them.
        message.append(1, '\0').append(user).append(1, '\0').append(password);
        std::string encoded;
        CBase64Coder::AppendEncoded({ reinterpret_cast<const unsigned char*>(message.data()), message.size() }, encoded);
        std::fill(message.begin(), message.end(), '\0');
        // With SASL-IR the credentials travel on the command line and save a round trip; otherwise
        // they wait for the server's continuation.
        bool ok = HasCapability("SASL-IR") ? Run({ Text("AUTHENTICATE PLAIN " + encoded) })
                                          : Run({ Text("AUTHENTICATE PLAIN"), { EPart::Answer, encoded } });
        std::fill(encoded.begin(), encoded.end(), '\0');
        return ok;
    }
    std::vector<SPart> parts { Text("LOGIN ") };
    AddString(parts, user);
    parts.push_back(Text(" "));
    AddString(parts, password);
    return Run(parts);
}

// The result is dropped: a refused ID does not undo the login, and Connect checks afterwards
// whether the session can still be used.
void CImapSession::SendId()
{
    // NetEase's servers refuse SELECT ("Unsafe Login") until the client names itself.
    Run({ Text("ID (\"name\" \"yunxia\" \"version\" \"" YUNXIA_VERSION "\")") });
}

// Goes from nothing to a logged-in session: connect, TLS at once for an "s" scheme, greeting,
// STARTTLS where needed, login, capabilities, ID. The order matters, as credentials must not go
// out before the TLS decision is settled. An existing connection is dropped first without a
// LOGOUT.
bool CImapSession::Connect(const std::string& serverField, const std::string& user, const std::string& password)
{
    m_bBroken = false;
    CloseConnection();
    m_capabilities.clear();
    if (!yunxia::net::IsSafeLineText(user) || !yunxia::net::IsSafeLineText(password)) {
        m_strFailureReason = "用户名或密码中含有回车、换行或空字符";
        return false;
    }
    yunxia::net::SMailServer server;
    std::string error;
    const char* field = yunxia::net::MailServerFieldName(yunxia::net::EMailProtocol::Imap);
    if (!yunxia::net::ParseMailServer(serverField, yunxia::net::EMailProtocol::Imap, field, server, error)) {
        m_strFailureReason = error;
        return false;
    }
    if (server.protocol != yunxia::net::EMailProtocol::Imap) {
        m_strFailureReason = std::string(field) + "“" + serverField + "”不是 IMAP 服务器";
        return false;
    }
    // Only a server without implicit TLS, under a policy that does not require it, may be logged
    // in to over the plain connection.
    const bool secure = server.implicitTls || m_pConnector->Policy().m_bTlsRequired;
    bool preauth = false;
    // The greeting often lists the capabilities already; CAPABILITY is asked only when it did not.
    bool ok = OpenConnection(server.host, server.port) && (!server.implicitTls || StartTls()) &&
        ReadGreeting(preauth) && (!m_capabilities.empty() || LoadCapabilities());
    if (ok && secure && !IsSecure()) {
        // STARTTLS is valid only before login, so a session that starts out authenticated in the
        // clear cannot be secured any more.
        if (preauth) {
            ok = Broken("服务器在加密之前就已登录，不安全");
        } else if (!HasCapability("STARTTLS")) {
            // Required TLS is never skipped: no STARTTLS, no login.
            m_strFailureReason = "服务器没有提供 STARTTLS 加密";
            ok = false;
        } else {
            // Capabilities seen in the clear may have been forged: ask again over TLS.
            ok = Run({ Text("STARTTLS") }) && StartTls() && LoadCapabilities();
        }
    }
    if (ok && !preauth) {
        ok = Login(user, password);
        // Servers may offer other capabilities after login. A list in the tagged answer has been
        // stored by AwaitTagged; otherwise it is asked for again.
        if (ok && m_tagged.m_strCode != "CAPABILITY")
            ok = LoadCapabilities();
    }
    if (!ok) {
        std::string reason = m_strFailureReason;
        Logout();
        m_strFailureReason = reason; // the login's reason, not the LOGOUT's
        return false;
    }
    if (HasCapability("ID"))
        SendId();
    return IsUsable();
}

// Reports whether the server confirmed the LOGOUT, but closes the connection in any case. On a
// broken dialogue nothing is sent.
bool CImapSession::Logout()
{
    bool ok = false;
    if (m_bConnected && !m_bBroken) {
        // LOGOUT's answer is a BYE and then the tagged OK.
        StartDeadline(0);
        m_strTag = "Y" + std::to_string(++m_uTag);
        if (m_channel.WriteAll(m_strTag + " LOGOUT\r\n")) {
            // Reads responses directly instead of through AwaitTagged, where Untagged would take
            // the expected BYE for a broken connection.
            for (;;) {
                SImapResponse response;
                if (!ReadResponse(response, nullptr))
                    break;
                if (response.m_eKind == SImapResponse::EKind::Tagged) {
                    // The first tagged answer ends the wait. If it belongs to another command,
                    // such as an append whose reply was not read, the result is false.
                    ok = response.m_strTag == m_strTag && response.m_strStatus == "OK";
                    break;
                }
            }
        }
    }
    CloseConnection();
    return ok;
}

// exists counts only when the method returns true; a missing folder is a successful answer with
// exists false.
bool CImapSession::FolderExists(const std::string& folder, bool& exists)
{
    exists = false;
    std::vector<SPart> parts { Text("LIST \"\" ") };
    AddString(parts, folder);
    auto handle = [&](const SImapResponse& response) {
        if (response.m_strName != "LIST")
            return true;
        // A LIST answer has three parts: the attributes in parentheses, the hierarchy delimiter
        // and the name.
        if (response.m_aData.size() != 3 || !response.m_aData[0].IsList())
            return false;
        const SImapValue& name = response.m_aData[2];
        // INBOX is a name in any case; every other is compared byte for byte.
        if (name.m_strText == folder || (Upper(folder) == "INBOX" && Upper(name.m_strText) == "INBOX"))
            exists = true;
        return true;
    };
    return Run(parts, handle);
}

bool CImapSession::CreateFolder(const std::string& folder)
{
    std::vector<SPart> parts { Text("CREATE ") };
    AddString(parts, folder);
    if (!Run(parts))
        return false;
    // Only the command word changes; the quoted or literal folder name in the other parts is used
    // again.
    parts.front().m_strText = "SUBSCRIBE ";
    const std::string reason = m_strFailureReason;
    // A refused SUBSCRIBE is not a failure, as the folder exists by now, so the earlier reason is
    // put back. A connection lost on the way still makes the result false.
    if (!Run(parts) && IsUsable())
        m_strFailureReason = reason;
    return IsUsable();
}

bool CImapSession::Examine(const std::string& folder, std::uint32_t& messages) { return OpenFolder("EXAMINE ", folder, messages); }

bool CImapSession::Select(const std::string& folder, std::uint32_t& messages) { return OpenFolder("SELECT ", folder, messages); }

bool CImapSession::OpenFolder(const char* command, const std::string& folder, std::uint32_t& messages)
{
    std::vector<SPart> parts { Text(command) };
    AddString(parts, folder);
    // Reset so that a count from the folder opened before cannot be returned when this answer
    // brings no EXISTS.
    m_uExists = 0;
    if (!Run(parts))
        return false;
    messages = m_uExists;
    return true;
}

namespace {

// Joins the numbers with commas, {3, 7, 9} giving "3,7,9". An empty list gives an empty text,
// which is no UID set, so callers need at least one UID.
std::string UidSet(const std::vector<std::uint32_t>& uids)
{
    std::string set;
    for (std::uint32_t uid : uids)
        set += (set.empty() ? "" : ",") + std::to_string(uid);
    return set;
}

} // namespace

// .SILENT asks the server not to send the changed flags back. The messages are only marked; they
// go with an expunge.
bool CImapSession::FlagDeleted(const std::vector<std::uint32_t>& uids)
{
    return Run({ Text("UID STORE " + UidSet(uids) + " +FLAGS.SILENT (\\Deleted)") });
}

// Removes just those of the given messages that are marked \Deleted. The command belongs to the
// UIDPLUS extension, which is not checked for here.
bool CImapSession::UidExpunge(const std::vector<std::uint32_t>& uids) { return Run({ Text("UID EXPUNGE " + UidSet(uids)) }); }

// Removes every message marked \Deleted in the selected folder, including those that another
// client marked.
bool CImapSession::Expunge() { return Run({ Text("EXPUNGE") }); }

bool CImapSession::UidSearch(const std::string& criteria, std::vector<std::uint32_t>& uids)
{
    std::vector<std::uint32_t> found;
    auto handle = [&](const SImapResponse& response) {
        if (response.m_strName != "SEARCH")
            return true;
        for (const SImapValue& value : response.m_aData) {
            std::optional<std::uint32_t> uid = value.Number();
            // 0 is not a valid UID, so it marks the answer as malformed, as does any item that is
            // not a number.
            if (!uid || *uid == 0)
                return false;
            found.push_back(*uid);
        }
        return true;
    };
    if (!Run({ Text("UID SEARCH " + criteria) }, handle))
        return false;
    // The answer may be unordered or spread over several SEARCH lines: 9 4 9 becomes 4 9. uids is
    // replaced only here, so a failure leaves the caller's list alone.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    uids.swap(found);
    return true;
}

bool CImapSession::FetchHeaders(const std::vector<std::uint32_t>& uids, std::vector<SHeader>& headers)
{
    std::vector<SHeader> found;
    auto handle = [&](const SImapResponse& response) {
        bool ok = false;
        std::optional<FetchPairs> items = FetchItems(response, ok);
        if (!items)
            return ok;
        const SImapValue* uid = FetchItem(*items, "UID");
        const SImapValue* size = FetchItem(*items, "RFC822.SIZE");
        const SImapValue* header = FetchItem(*items, "BODY[HEADER]");
        // The server may report other messages' flags at any time; a FETCH with none of the three
        // items is passed over, while one with only some of them is an error.
        if (uid == nullptr && size == nullptr && header == nullptr)
            return true; // a flag change of some message
        if (uid == nullptr || !uid->Number() || size == nullptr || !size->Number() || header == nullptr ||
            header->m_eKind != SImapValue::EKind::String)
            return false;
        found.push_back({ *uid->Number(), *size->Number(), header->m_strText });
        return true;
    };
    // 1200 UIDs go out as three commands of 500, 500 and 200. If one fails, the headers gathered
    // so far are dropped and the caller's list stays as it was.
    for (std::size_t at = 0; at < uids.size(); at += kUidsPerFetch) {
        std::vector<std::uint32_t> batch(uids.begin() + static_cast<std::ptrdiff_t>(at),
            uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kUidsPerFetch)));
        // PEEK keeps the messages from being marked as seen, and the server still names the item
        // BODY[HEADER]. Allowing 4096 bytes a header gives a batch of 500 another 31250 ms.
        if (!Run({ Text("UID FETCH " + yunxia::net::UidSetText(batch) + " (UID RFC822.SIZE BODY.PEEK[HEADER])") }, handle,
                nullptr, batch.size() * 4096))
            return false;
    }
    std::sort(found.begin(), found.end(), [](const SHeader& a, const SHeader& b) { return a.m_uUid < b.m_uUid; });
    headers.swap(found);
    return true;
}

// Streams one mail into sink. size is the most the server may send, and also sets the deadline.
// The sink may have received part of the mail when the result is false, so its content counts only
// on success.
bool CImapSession::FetchBody(std::uint32_t uid, std::uint64_t size, yunxia::IMailSink& sink)
{
    SBodyTarget body;
    body.m_consume = [&](std::string_view piece) { return sink.Write(piece); };
    body.m_uCap = size;
    bool answered = false;
    auto handle = [&](const SImapResponse& response) {
        bool ok = false;
        std::optional<FetchPairs> items = FetchItems(response, ok);
        if (!items)
            return ok;
        const SImapValue* item = FetchItem(*items, "BODY[]");
        if (item == nullptr || item->IsAtom("NIL"))
            return true; // another message's flags, or the message is gone
        answered = item->m_eKind == SImapValue::EKind::String;
        return answered;
    };
    if (!Run({ Text("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[])") }, handle, &body, size))
        return false;
    // The command itself succeeded here, so the connection stays usable after a refusal by the
    // sink.
    if (body.m_bRefused) {
        m_strFailureReason.clear(); // the sink's own reason counts
        return false;
    }
    // An unknown UID is no error in IMAP: the server just answers OK without data. That shows as
    // one of these flags still being false.
    if (!answered || !body.m_bCame) {
        m_strFailureReason = "服务器上已没有这封邮件";
        return false;
    }
    return true;
}

bool CImapSession::Append(const std::string& folder, yunxia::IMailSource& source, std::optional<std::uint32_t>& uid)
{
    return BeginAppend(folder, source) && FinishAppend(uid);
}

// Sends the mail and returns without reading the final answer, so the caller can do other work
// while the server stores it. No other command may run before FinishAppend, because m_strTag must
// still be this append's tag.
bool CImapSession::BeginAppend(const std::string& folder, yunxia::IMailSource& source)
{
    if (m_bAppendPending) {
        m_strFailureReason = "上一封邮件的回复还没有读取";
        return false;
    }
    std::vector<SPart> parts { Text("APPEND ") };
    AddString(parts, folder);
    parts.push_back(Text(" (\\Seen) "));
    parts.push_back({ EPart::Stream, {} });
    m_bAppendPending = Issue(parts, {}, source.Size(), &source);
    return m_bAppendPending;
}

bool CImapSession::FinishAppend(std::optional<std::uint32_t>& uid)
{
    uid.reset();
    if (!m_bAppendPending) {
        m_strFailureReason = "没有等待回复的邮件";
        return false;
    }
    // Cleared before waiting, so that a failed answer does not block the next append.
    m_bAppendPending = false;
    if (!AwaitTagged({}, nullptr))
        return false;
    // The arguments are the folder's UIDVALIDITY and the new UID: "[APPENDUID 38505 3955]" gives
    // 3955. Without this code the append has still succeeded and uid stays empty.
    if (m_tagged.m_strCode == "APPENDUID" && m_tagged.m_aCodeArgs.size() == 2) {
        SImapValue value;
        value.m_strText = m_tagged.m_aCodeArgs[1];
        uid = value.Number();
    }
    return true;
}
