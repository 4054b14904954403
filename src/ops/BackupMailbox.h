#pragma once
// What a restore reads backups from: the POP3 mailbox, or over IMAP the backup folder and
// INBOX (where backups sent over SMTP lie). Either way its messages are numbered 1 .. Count(),
// a higher number newer, so one scan serves both.
#include "mail/MailStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace yunxia {

struct SOperationSnapshot;

class IBackupMailbox {
public:
    virtual ~IBackupMailbox() = default;
    // Logs in (and, over IMAP, finds the candidates); false with FailureReason().
    virtual bool Open() = 0;
    virtual int Count() const = 0;
    // The header block of message n; false when it cannot be read (the scan goes on).
    virtual bool Header(int n, std::string& text) = 0;
    // Its size as the server gave it; 0 when unknown.
    virtual std::uint64_t Size(int n) = 0;
    // Message n handed to sink as it arrives; false on a failure or when sink refused a piece.
    virtual bool Retrieve(int n, IMailSink& sink) = 0;
    virtual const std::string& FailureReason() const = 0;
    // False once the dialogue broke off: the mailbox says nothing more.
    virtual bool IsUsable() const = 0;
    virtual void Close() = 0;
};

// The snapshot's receive server, not yet opened: IMAP for imap:// and imaps://, else POP3.
std::unique_ptr<IBackupMailbox> MakeBackupMailbox(const SOperationSnapshot& snapshot);

// The moment a Date header names, in seconds since 1970 (UTC); false when it names none.
// Zone names other than UT, UTC and GMT count as UTC: two mails written under one zone
// name still compare right.
bool MailDateSeconds(std::string_view header, long long& seconds);

} // namespace yunxia
