/*
 * Sends one in-memory payload as a mail while reporting progress in the range the caller chose.
 * The bytes are pulled through a chain: CBytesSource hands out the payload, CBackupMailSource
 * turns it into the mail, and CFileProgressSource counts the mail's bytes as the pipe or the drop
 * draws them. The two local sources keep references, so payload and progress must outlive the
 * send.
 */
#include "ops/RepoMailSend.h"

#include "ops/OperationProgress.h"
#include "ops/VolumeSend.h"

#include <algorithm>

namespace yunxia {

namespace {

class CBytesSource final : public IByteSource {
public:
    explicit CBytesSource(const Bytes& bytes) : m_bytes(bytes) {}
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        // At the end got becomes 0 while the call still returns true. With 10 bytes and a capacity
        // of 4, the reads give 4, 4, 2, then 0.
        got = std::min(capacity, m_bytes.size() - m_uAt);
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_uAt), got, buffer);
        m_uAt += got;
        return true;
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    const std::string& Error() const override { return m_strNone; }

private:
    const Bytes& m_bytes;
    std::size_t m_uAt = 0;
    std::string m_strNone;
};

// Reports the file's progress in step with the mail's bytes as they go out.
class CFileProgressSource final : public IMailSource {
public:
    CFileProgressSource(IMailSource& inner, const SRepoMailProgress& progress) : m_inner(inner), m_progress(progress) {}
    bool Next(std::string_view& chunk) override
    {
        if (!m_inner.Next(chunk))
            return false;
        m_uSent += chunk.size();
        // The share of the mail sent is mapped onto m_uFrom to m_uTo: half the mail in a range of
        // 100 to 300 reports 200. m_uTo must not be below m_uFrom, or the unsigned difference
        // wraps. The max prevents a division by zero.
        const long double share = static_cast<long double>(m_uSent) / static_cast<long double>(std::max<std::uint64_t>(1, m_inner.Size()));
        const auto span = static_cast<long double>(m_progress.m_uTo - m_progress.m_uFrom);
        ReportProgress(m_progress.m_strFile, true, m_progress.m_uFrom + static_cast<std::uint64_t>(share * span), m_progress.m_uTotal);
        return true;
    }
    std::uint64_t Size() const override { return m_inner.Size(); }
    const std::string& Error() const override { return m_inner.Error(); }

private:
    IMailSource& m_inner;
    const SRepoMailProgress& m_progress;
    std::uint64_t m_uSent = 0;
};

} // namespace

SBackupMailFields RepoMailFields(const std::string& mailbox, const SRepoHeader& header)
{
    return ExtraHeaderMailFields(mailbox, RepoSubject(header), RepoAttachmentName(header),
                                 RepoHeaderLines(header).value_or(""));
}

bool SendRepoMail(IMailDrop& drop, const std::string& mailbox, const SRepoHeader& header, const Bytes& payload,
                  const std::string& name, std::uint64_t& composed, std::string& reason)
{
    SRepoHeader h = header;
    // Size and hash come from the payload here, whatever the caller's header held; the other
    // overload sends its header as given.
    h.m_uPayloadSize = payload.size();
    h.m_payloadSha = Sha256Of(payload);
    // The mail alone: its own bytes are the progress.
    const SRepoMailProgress progress { name, 0, payload.size(), payload.size() };
    return SendRepoMail(drop, nullptr, mailbox, h, payload, progress, composed, reason);
}

bool SendRepoMail(IMailDrop& drop, CDeliveryPipe* pipe, const std::string& mailbox, const SRepoHeader& header,
                  const Bytes& payload, const SRepoMailProgress& progress, std::uint64_t& composed, std::string& reason)
{
    CBytesSource bytes(payload);
    CBackupMailSource source(RepoMailFields(mailbox, header), bytes);
    if (!source.IsComposable()) {
        reason = source.Error();
        return false;
    }
    CFileProgressSource reporting(source, progress);
    // Without a pipe the drop delivers directly. A failure returns before composed is written, so
    // the caller's value stays.
    if (!(pipe ? pipe->Send(source.Envelope(), reporting, reason) : drop.Deliver(source.Envelope(), reporting, reason)))
        return false;
    composed = source.Size();
    return true;
}

} // namespace yunxia
