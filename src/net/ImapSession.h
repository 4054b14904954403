#pragma once
// The IMAP client of backups kept in a folder of their own: greeting, CAPABILITY, STARTTLS,
// AUTHENTICATE PLAIN or LOGIN, ID, LIST / CREATE, EXAMINE, UID SEARCH, UID FETCH, APPEND,
// LOGOUT; for forget SELECT, UID STORE +FLAGS (\Deleted), UID EXPUNGE and EXPUNGE. Every reply is bounded like POP3's: line length, literal size, silence and an
// overall deadline per command.
#include "net/Connector.h"
#include "net/ImapResponse.h"
#include "net/LineChannel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia {
class IMailSink;
class IMailSource;
}

class CImapSession {
public:
    // A command's parts, in order: text as it goes, a literal (which waits for "+" unless
    // LITERAL+), the streamed mail as a literal, or a line answering a "+" (AUTHENTICATE).
    struct SPart {
        enum class EKind { Text, Literal, Stream, Answer };
        EKind m_eKind = EKind::Text;
        std::string m_strText;
    };

    struct SHeader {
        std::uint32_t m_uUid = 0;
        std::uint64_t m_uSize = 0; // RFC822.SIZE
        std::string m_strHeader;   // the header block, its empty line included
    };

    // The connector's reply time-out is the silence allowed within a reply, and the base of
    // every command's overall deadline (that plus the expected size at 64 KiB/s).
    explicit CImapSession(std::unique_ptr<yunxia::net::IConnector> connector);
    ~CImapSession(); // Logout when connected
    CImapSession(const CImapSession&) = delete;
    CImapSession& operator=(const CImapSession&) = delete;

    // server: imap://HOST[:PORT] (143; STARTTLS unless YUNXIA_MAIL_TLS=off), imaps://HOST[:PORT]
    // (993, TLS from the first byte), or HOST[:PORT] as imap://. Logs in (AUTHENTICATE PLAIN
    // when offered, else LOGIN; only over TLS unless the connector's policy is plain) and
    // sends ID when offered. False with
    // FailureReason() when the connection, the upgrade or the login fails, and at once, with
    // nothing sent, when user or password holds CR, LF or NUL.
    bool Connect(const std::string& server, const std::string& user, const std::string& password);
    // LOGOUT and close; false when not connected or LOGOUT was not answered. A session that
    // lost its place is closed without LOGOUT.
    bool Logout();

    // Whether the folder (its wire name, modified UTF-7) exists: LIST "" folder.
    bool FolderExists(const std::string& folder, bool& exists);
    // CREATE, then SUBSCRIBE (so mail programs show it; its refusal is ignored).
    bool CreateFolder(const std::string& folder);
    // EXAMINE (read-only); messages: the EXISTS count.
    bool Examine(const std::string& folder, std::uint32_t& messages);
    // SELECT (read-write, for deleting); messages: the EXISTS count.
    bool Select(const std::string& folder, std::uint32_t& messages);
    // UID STORE uids +FLAGS.SILENT (\Deleted) in the selected folder.
    bool FlagDeleted(const std::vector<std::uint32_t>& uids);
    // UID EXPUNGE uids (UIDPLUS): only these go, whatever else is flagged.
    bool UidExpunge(const std::vector<std::uint32_t>& uids);
    // EXPUNGE: every message of the selected folder flagged \Deleted goes.
    bool Expunge();
    // UID SEARCH criteria (a whole search-key text); the UIDs ascending.
    bool UidSearch(const std::string& criteria, std::vector<std::uint32_t>& uids);
    // UID FETCH (RFC822.SIZE BODY.PEEK[HEADER]) of uids (ascending); headers of those the
    // server still has, ascending. A header beyond 1 MiB fails the command.
    bool FetchHeaders(const std::vector<std::uint32_t>& uids, std::vector<SHeader>& headers);
    // UID FETCH uid (BODY.PEEK[]) streamed into sink. False on a refusal, on a body larger than
    // size (its RFC822.SIZE) or than the size cap, or when the message is gone. A sink that
    // refuses a piece gets no more; the rest is read and dropped and the session stays usable.
    bool FetchBody(std::uint32_t uid, std::uint64_t size, yunxia::IMailSink& sink);
    // APPEND to folder with \Seen: the mail as an SMTP server stores it (the source's text and
    // the CR LF before the end mark), streamed from source; a synchronizing literal, or
    // LITERAL+ when offered. uid: APPENDUID's when the server gave one (UIDPLUS). A source that
    // fails part-way closes the connection, so the server stores nothing.
    bool Append(const std::string& folder, yunxia::IMailSource& source, std::optional<std::uint32_t>& uid);
    // Append in two halves, so that another connection can stream while this server stores:
    // BeginAppend sends the command and the mail (false as Append; nothing pending then),
    // FinishAppend reads its tagged reply. One append at a time is pending.
    bool BeginAppend(const std::string& folder, yunxia::IMailSource& source);
    bool FinishAppend(std::optional<std::uint32_t>& uid);
    // The largest APPEND the server announced (APPENDLIMIT=n); 0 when none.
    std::uint64_t AppendLimit() const;

    bool HasCapability(std::string_view name) const; // case-insensitive
    // Why the last failed step failed, for the user: Chinese, with the server's reply quoted
    // as it came. A success does not clear it.
    const std::string& FailureReason() const { return m_strFailureReason; }
    // The last response line that failed a step (tag included), for tests and logs.
    const std::string& LastResponse() const { return m_strLastResponse; }
    // False once the dialogue broke off (time-out, too long, closed, BYE, malformed): every
    // command fails.
    bool IsUsable() const { return m_bConnected && !m_bBroken; }
    bool IsSecure() const { return m_pConnector->IsSecure(); }

private:
    using DataHandler = std::function<bool(const yunxia::net::SImapResponse&)>;
    // Where a FETCH's BODY[] literal goes instead of into the response.
    struct SBodyTarget {
        yunxia::net::CLineChannel::Consumer m_consume;
        std::uint64_t m_uCap = 0;
        std::uint64_t m_uSeen = 0; // the literal's length, once it came
        bool m_bRefused = false;
        bool m_bCame = false;
    };

    bool OpenConnection(const std::string& host, int port);
    bool StartTls();
    void CloseConnection();
    bool ReadGreeting(bool& preauth);
    bool LoadCapabilities();
    bool Login(const std::string& user, const std::string& password);
    void SendId();
    // EXAMINE or SELECT (command with its space) of folder; messages: the EXISTS count.
    bool OpenFolder(const char* command, const std::string& folder, std::uint32_t& messages);

    // Sends the command (a fresh tag first, CR LF after) and reads to its tagged reply; data
    // responses go to handle (false from it is a protocol fault). True on OK.
    bool Run(const std::vector<SPart>& parts, const DataHandler& handle = {}, SBodyTarget* body = nullptr,
        std::uint64_t expectedBytes = 0, yunxia::IMailSource* streamed = nullptr);
    // Run's halves: the command out, then its responses up to the tagged reply.
    bool Issue(const std::vector<SPart>& parts, const DataHandler& handle, std::uint64_t expectedBytes,
        yunxia::IMailSource* streamed);
    bool AwaitTagged(const DataHandler& handle, SBodyTarget* body);
    // Reads up to the continuation request a literal or an answer waits for.
    bool AwaitContinuation(const DataHandler& handle);
    bool Write(std::string_view bytes);
    bool StreamLiteral(yunxia::IMailSource& source);
    // One whole response into response; false when the dialogue broke.
    bool ReadResponse(yunxia::net::SImapResponse& response, SBodyTarget* body);
    // An untagged response every command may meet; false for BYE.
    bool Untagged(const yunxia::net::SImapResponse& response);
    void SetCapabilities(const std::vector<std::string>& words);
    bool ChannelFailed(yunxia::net::EChannelStatus status);
    bool Broken(std::string reason);
    bool Refused();
    void StartDeadline(std::uint64_t expectedBytes);

    std::unique_ptr<yunxia::net::IConnector> m_pConnector;
    yunxia::net::CLineChannel m_channel;
    unsigned m_uReplyTimeoutMs;
    unsigned m_uTag = 0;
    std::string m_strTag; // of the command in flight
    std::set<std::string> m_capabilities; // upper case
    bool m_bConnected = false;
    bool m_bBroken = false;
    bool m_bAppendPending = false; // BeginAppend's tagged reply not read yet
    std::uint32_t m_uExists = 0;
    yunxia::net::SImapResponse m_tagged; // the last command's tagged reply
    std::string m_strRaw;                // the last response's bytes (bounded)
    std::string m_strFailureReason;
    std::string m_strLastResponse;
};
