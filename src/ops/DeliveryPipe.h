#pragma once
// Several mails into the backup mailbox without an idle wait for each server's verdict: while
// the server commits one mail, the next streams over a second connection (a second SMTP
// session, a second IMAP login), and the verdict is read before that connection takes another
// mail. The caller's thread drives both, so cancelling, progress and the run's report work as
// for one mail; memory is that of two sessions, whatever the mails' sizes. Only the second
// connection is opened on a helper thread, while the first mail streams: a server that is slow
// to greet it, or refuses it, costs nothing but the overlap.
#include "mail/MailEnvelope.h"
#include "mail/MailStream.h"
#include "ops/OperationSnapshot.h"
#include "ops/MailDrop.h"
#include "platform/Cancellation.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace yunxia {

class CDeliveryPipe {
public:
    // A second connection, connected; nullptr when it cannot be opened (a provider that allows
    // one connection): the pipe then goes on with the first alone.
    using Opener = std::function<std::unique_ptr<IMailLink>()>;

    // first: the run's connected drop (the caller keeps and closes its connection). openSecond
    // (empty: one connection) starts at the first Send; give it only when more mails follow.
    CDeliveryPipe(IMailDrop& first, Opener openSecond);
    // Reads the verdicts still pending (their results are lost: call Flush), stops an opening
    // still under way and closes the second connection.
    ~CDeliveryPipe();
    CDeliveryPipe(const CDeliveryPipe&) = delete;
    CDeliveryPipe& operator=(const CDeliveryPipe&) = delete;

    // Streams the mail; its verdict is read later. False with the reason when this mail could
    // not be sent or an earlier one was refused; nothing more is sent after a failure.
    bool Send(const CMailEnvelope& envelope, IMailSource& text, std::string& reason);
    // Waits until every mail sent is confirmed. False with the first failure's reason (the
    // server's refusal of a mail, or why it could not be sent).
    bool Flush(std::string& reason);
    // The connections in use: 1, or 2 once a second was opened.
    std::size_t Connections() const { return m_lanes.size(); }

private:
    struct SLane {
        IMailDrop* m_pDrop = nullptr;
        bool m_bPending = false;
    };
    // Reads the verdict of the oldest pending mail; false (the pipe failed) when it was refused.
    bool ConfirmOldest();
    // Takes the second connection once its opening has ended.
    void AdoptSecond(bool wait);
    bool Failed(std::string reason);

    std::vector<SLane> m_lanes;
    std::deque<std::size_t> m_order; // lanes with a verdict pending, oldest mail first
    Opener m_openSecond;
    CCancelFlag m_openCancel; // stops the opening alone; the run's cancel reaches it too
    std::future<std::unique_ptr<IMailLink>> m_opening;
    std::unique_ptr<IMailLink> m_second;
    bool m_bFailed = false;
    std::string m_strFailure;
};

// A second connection like the run's: the same servers, account and folder.
CDeliveryPipe::Opener SecondLinkOpener(const SOperationSnapshot& snapshot);

} // namespace yunxia
