// The restore's checks on a backup, with the bytes dropped once they were checked.
#include "ops/BackupVerify.h"

#include "ops/BackupMailbox.h"
#include "ops/AttachmentDecoder.h"
#include "volumes/HashingStreams.h"
#include "volumes/SealKeyCache.h"
#include "volumes/SealStreams.h"

#include <memory>

namespace yunxia {
namespace {

// The end of the chain. It accepts every piece, so a sink failure comes from a check in front of
// it.
class CDiscardSink final : public IByteSink {
public:
    bool Write(const unsigned char*, std::size_t) override { return true; }
    bool Finish() override { return true; }
    const std::string& Error() const override { return m_strError; }

private:
    std::string m_strError;
};

} // namespace

// Bytes run from Retrieve through the attachment decoder into a check for each volume, then into
// one target for the whole file, and end in the discard sink.
bool VerifyBackup(IBackupMailbox& session, const SBackupEntry& backup, CSealKeyCache* keys, std::string& reason)
{
    if (backup.m_eStatus != EBackupStatus::Complete) {
        reason = backup.m_eStatus == EBackupStatus::Incomplete ? "缺少分卷" : "分卷互相矛盾";
        return false;
    }
    CDiscardSink discard;
    // A written mail is a single message with no volume digests, so decoding its attachment is the
    // whole check.
    if (backup.m_eKind == EBackupKind::Written) {
        CAttachmentDecoder decoder(backup.m_strFile, discard);
        const bool retrieved = session.Retrieve(backup.m_nNewest, decoder);
        const CAttachmentDecoder::EOutcome outcome = decoder.Finish();
        // Retrieve also returns false when the decoder refuses a piece. The session's reason is
        // therefore used only when the decoder does not report a failed sink.
        if (!retrieved && outcome != CAttachmentDecoder::EOutcome::SinkFailed) {
            reason = session.FailureReason();
            return false;
        }
        if (outcome != CAttachmentDecoder::EOutcome::Decoded) {
            reason = decoder.Reason();
            return false;
        }
        return true;
    }
    const SVolumeHeader& first = backup.m_volumes.front().m_header;
    std::unique_ptr<IByteSink> target;
    if (first.IsSealed()) {
        // Key is given reason to fill in; without a cache nothing has set it, so the passphrase
        // text is put there below.
        const CSealKey* key = keys == nullptr ? nullptr : keys->Key(*first.m_seal, reason);
        if (key == nullptr) {
            if (keys == nullptr)
                reason = std::string(kNeedsPassphraseReason);
            return false;
        }
        std::vector<std::uint64_t> sizes;
        for (const SVolumeRef& volume : backup.m_volumes)
            sizes.push_back(volume.m_header.m_uPayloadSize);
        target = std::make_unique<CUnsealingSink>(discard, *key, first, std::move(sizes));
    } else {
        // The size comes from the first volume's header, the file digest from the last one's.
        target = std::make_unique<CVerifyingSink>(discard, first.m_uFileSize, backup.m_volumes.back().m_header.m_fileSha,
                                                  CVerifyingSink::EScope::WholeFile);
    }
    // The target lives across all volumes while check and decoder are new for each, so m_volumes
    // has to be in file order.
    for (const SVolumeRef& volume : backup.m_volumes) {
        CVerifyingSink check(*target, volume.m_header.m_uPayloadSize, volume.m_header.PayloadDigest(), CVerifyingSink::EScope::Volume);
        CAttachmentDecoder decoder(VolumeAttachmentName(volume.m_header), check);
        const bool retrieved = session.Retrieve(volume.m_nMessage, decoder);
        const CAttachmentDecoder::EOutcome outcome = decoder.Finish();
        if (!retrieved && outcome != CAttachmentDecoder::EOutcome::SinkFailed) {
            reason = session.FailureReason();
            return false;
        }
        if (outcome != CAttachmentDecoder::EOutcome::Decoded) {
            // The volume check's own message, when it has one, tells more than the decoder's.
            reason = outcome == CAttachmentDecoder::EOutcome::SinkFailed && !check.Error().empty() ? check.Error() : decoder.Reason();
            return false;
        }
    }
    // The whole file can be judged only after the last volume has gone through.
    if (!target->Finish()) {
        reason = target->Error();
        return false;
    }
    return true;
}

} // namespace yunxia
