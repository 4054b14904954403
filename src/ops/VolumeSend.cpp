#include "ops/VolumeSend.h"

#include "mail/FileByteSource.h"
#include "ops/ProgressStreams.h"
#include "platform/Cancellation.h"
#include "volumes/Sha256.h"
#include "volumes/SealKey.h"
#include "volumes/SealLayout.h"
#include "volumes/SealStreams.h"
#include "volumes/SliceSource.h"
#include "volumes/VolumePlan.h"

#include <memory>
#include <vector>

namespace yunxia {

namespace {

// The Date line's zone name may change length between planning and sending; and a server
// counts the CR LF before the end mark as part of the mail.
constexpr std::uint64_t kDateSlack = 16;
constexpr std::uint64_t kEndMarkLine = 2;

// One volume's share of the stream, checked against the digest the first read gave: a file
// that changed in between fails before the mail's end mark, so the server stores nothing.
class CCheckedSlice final : public IByteSource {
public:
    CCheckedSlice(IByteSource& whole, std::uint64_t length, const Sha256Digest& expected)
        : m_slice(whole, length), m_expected(expected)
    {
    }
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        if (!m_slice.Read(buffer, capacity, got))
            return false;
        m_hash.Update({ buffer, got });
        m_uDone += got;
        if (got > 0 && m_uDone == m_slice.Size() && m_hash.Final() != m_expected) {
            m_strError = "文件在备份中途被改动了";
            got = 0;
            return false;
        }
        return true;
    }
    std::uint64_t Size() const override { return m_slice.Size(); }
    const std::string& Error() const override { return m_strError.empty() ? m_slice.Error() : m_strError; }

private:
    CSliceSource m_slice;
    Sha256Digest m_expected;
    CSha256 m_hash;
    std::uint64_t m_uDone = 0;
    std::string m_strError;
};

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

SBackupMailFields ExtraHeaderMailFields(const std::string& mailbox, std::string subject, std::string attachmentName,
                                        const std::string& lines)
{
    SBackupMailFields fields;
    fields.m_strMailbox = mailbox;
    fields.m_strSubject = std::move(subject);
    fields.m_strAttachmentName = std::move(attachmentName);
    fields.m_aExtraHeaderLines = SplitLines(lines);
    return fields;
}

SBackupMailFields VolumeMailFields(const std::string& mailbox, const SVolumeHeader& header)
{
    return ExtraHeaderMailFields(mailbox, VolumeSubject(header), VolumeAttachmentName(header),
                                 VolumeHeaderLines(header).value_or(""));
}

bool SendBackupMail(IMailDrop& drop, CBackupMailSource& source, const std::string& fileName, std::uint64_t base,
                    std::uint64_t total, std::string& reason)
{
    CProgressMailSource progress(source, fileName, base, total);
    return drop.Deliver(source.Envelope(), progress, reason);
}

bool PipeBackupMail(CDeliveryPipe& pipe, CBackupMailSource& source, const std::string& fileName, std::uint64_t base,
                    std::uint64_t total, std::string& reason)
{
    CProgressMailSource progress(source, fileName, base, total);
    return pipe.Send(source.Envelope(), progress, reason);
}

bool SendVolumeSet(IMailDrop& drop, const CDeliveryPipe::Opener& openSecond, const SOperationSnapshot& snapshot, const std::string& fileName,
                   const std::string& path, std::uint64_t cap, std::string& reason)
{
    CFileByteSource first(path);
    if (!first.IsOpen()) {
        reason = first.Error();
        return false;
    }
    const bool sealed = !snapshot.m_strBackupPassphrase.empty();
    SVolumeHeader set;
    set.m_strSetId = NewSetId();
    set.m_uQQ = snapshot.m_uUserQQ;
    set.m_strFile = fileName;
    std::optional<CSealKey> key;
    if (sealed) {
        set.m_seal = NewSealParams();
        set.m_uSealedSize = SealedSize(first.Size(), set.m_seal->m_uChunkSize);
        key = CSealKey::Derive(snapshot.m_strBackupPassphrase, *set.m_seal, reason);
        if (!key)
            return false;
    } else {
        set.m_uFileSize = first.Size();
    }
    const std::string& mailbox = snapshot.m_strBackMailName;
    auto mailSize = [&](const SVolumeHeader& header) {
        return CBackupMailSource::ComposedSize(VolumeMailFields(mailbox, header), header.m_uPayloadSize) + kEndMarkLine + kDateSlack;
    };
    const std::optional<SVolumePlan> plan = PlanVolumes(set, cap, mailSize, reason);
    if (!plan)
        return false;
    if (plan->m_uCount > kMostVolumesPerFile) {
        reason = "按邮件大小上限要分成 " + std::to_string(plan->m_uCount) + " 个分卷，超过 " +
            std::to_string(kMostVolumesPerFile) + " 个，不发送（请提高邮件大小上限）";
        return false;
    }

    // The first read gives every volume's digest (each header names its own), the second sends.
    std::unique_ptr<CSealSession> session1;
    std::vector<Sha256Digest> digests;
    Sha256Digest whole {};
    if (sealed) {
        session1 = std::make_unique<CSealSession>(*key, set, *plan);
        if (!session1->IsValid()) {
            reason = "无法加密备份";
            return false;
        }
        CSealingSource stream(*session1, first);
        if (!HashVolumes(stream, *plan, digests, nullptr, reason))
            return false;
    } else {
        if (!HashVolumes(first, *plan, digests, &whole, reason))
            return false;
        set.m_fileSha = whole;
    }
    if (IsThreadCancelled())
        return false;

    CFileByteSource second(path);
    if (!second.IsOpen() || second.Size() != first.Size()) {
        reason = second.IsOpen() ? "文件在备份中途被改动了" : second.Error();
        return false;
    }
    std::unique_ptr<CSealingSource> sealing;
    if (sealed)
        sealing = std::make_unique<CSealingSource>(*session1, second);
    IByteSource& stream = sealed ? static_cast<IByteSource&>(*sealing) : second;

    std::vector<SVolumeHeader> headers;
    std::uint64_t total = 0;
    for (std::uint32_t index = 1; index <= plan->m_uCount; ++index) {
        headers.push_back(PlannedVolume(set, *plan, index));
        headers.back().m_payloadSha = digests[index - 1];
        total += mailSize(headers.back()) - kDateSlack - kEndMarkLine;
    }
    CDeliveryPipe pipe(drop, plan->m_uCount > 1 ? openSecond : CDeliveryPipe::Opener());
    std::uint64_t done = 0;
    for (const SVolumeHeader& header : headers) {
        if (IsThreadCancelled())
            return false;
        CCheckedSlice slice(stream, header.m_uPayloadSize, header.m_payloadSha);
        CBackupMailSource source(VolumeMailFields(mailbox, header), slice);
        if (!PipeBackupMail(pipe, source, fileName, done, total, reason))
            return false;
        done += source.Size();
    }
    return pipe.Flush(reason);
}

} // namespace yunxia
