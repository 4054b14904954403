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

// The file as the set reads it, once: hashed on the way (a plain set's digest goes into its
// last volume), and checked when its last byte is read: a file written to meanwhile (its size
// or times moved) fails there, before the end mark of the volume holding that byte, so the set
// never becomes complete and no restore takes a mix of old and new pages.
class COnePassSource final : public IByteSource {
public:
    COnePassSource(CFileByteSource& file, CSha256* hash) : m_file(file), m_hash(hash) {}
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        if (!m_file.Read(buffer, capacity, got))
            return false;
        if (m_hash != nullptr)
            m_hash->Update({ buffer, got });
        m_uDone += got;
        if (got > 0 && m_uDone == m_file.Size() && !m_file.IsUnchanged()) {
            m_strError = "文件在备份中途被改动了";
            got = 0;
            return false;
        }
        return true;
    }
    std::uint64_t Size() const override { return m_file.Size(); }
    const std::string& Error() const override { return m_strError.empty() ? m_file.Error() : m_strError; }

private:
    CFileByteSource& m_file;
    CSha256* m_hash;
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

bool SendVolumeSet(IMailDrop& drop, const CDeliveryPipe::Opener& openSecond, const SOperationSnapshot& snapshot,
                   const std::string& fileName, const std::string& path, std::uint64_t cap, std::string& reason)
{
    CFileByteSource file(path);
    if (!file.IsOpen()) {
        reason = file.Error();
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
        set.m_uSealedSize = SealedSize(file.Size(), set.m_seal->m_uChunkSize);
        key = CSealKey::Derive(snapshot.m_strBackupPassphrase, *set.m_seal, reason);
        if (!key)
            return false;
    } else {
        set.m_uFileSize = file.Size();
    }
    // A plain set ends with a volume of no bytes naming the file's digest, known only then; a
    // sealed stream authenticates itself to its final chunk.
    const std::uint32_t closing = sealed ? 0 : 1;
    const std::string& mailbox = snapshot.m_strBackMailName;
    auto composed = [&](const SVolumeHeader& header) {
        return CBackupMailSource::ComposedSize(VolumeMailFields(mailbox, header), header.m_uPayloadSize);
    };
    // The plan counts the pieces; the closing volume adds one to every header's count.
    auto mailSize = [&](SVolumeHeader header) {
        header.m_uCount += closing;
        return composed(header) + kEndMarkLine + kDateSlack;
    };
    const std::optional<SVolumePlan> plan = PlanVolumes(set, cap, mailSize, reason);
    if (!plan)
        return false;
    const std::uint32_t count = plan->m_uCount + closing;
    if (count > kMostVolumesPerFile) {
        reason = "按邮件大小上限要分成 " + std::to_string(count) + " 个分卷，超过 " +
            std::to_string(kMostVolumesPerFile) + " 个，不发送（请提高邮件大小上限）";
        return false;
    }
    std::vector<SVolumeHeader> headers;
    for (std::uint32_t index = 1; index <= plan->m_uCount; ++index) {
        headers.push_back(PlannedVolume(set, *plan, index));
        headers.back().m_uCount = count;
    }
    if (closing != 0) {
        headers.push_back(PlannedVolume(set, *plan, 1));
        headers.back().m_uIndex = headers.back().m_uCount = count;
        headers.back().m_uPayloadSize = 0;
    }
    std::uint64_t total = 0;
    for (const SVolumeHeader& header : headers)
        total += composed(header);

    std::unique_ptr<CSealSession> session;
    std::unique_ptr<CSealingSource> sealing;
    CSha256 digest;
    COnePassSource once(file, sealed ? nullptr : &digest);
    if (sealed) {
        session = std::make_unique<CSealSession>(*key, set, *plan);
        if (!session->IsValid()) {
            reason = "无法加密备份";
            return false;
        }
        sealing = std::make_unique<CSealingSource>(*session, once);
    }
    IByteSource& stream = sealed ? static_cast<IByteSource&>(*sealing) : once;

    CDeliveryPipe pipe(drop, count > 1 ? openSecond : CDeliveryPipe::Opener());
    std::uint64_t done = 0;
    for (SVolumeHeader& header : headers) {
        if (IsThreadCancelled())
            return false;
        if (header.m_uIndex == count && closing != 0)
            header.m_fileSha = digest.Final();
        CSliceSource slice(stream, header.m_uPayloadSize);
        CBackupMailSource source(VolumeMailFields(mailbox, header), slice);
        if (!PipeBackupMail(pipe, source, fileName, done, total, reason))
            return false;
        done += source.Size();
    }
    return pipe.Flush(reason);
}

} // namespace yunxia
