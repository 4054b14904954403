#pragma once
// Saves the attachment of a backup mail into its data file as the mail streams in: decoded
// into a temporary file beside the target, put in place only when the attachment was whole.
#include "ops/AttachmentDecoder.h"
#include "platform/FileSystem.h"

#include <string>

namespace yunxia {

// Decoded bytes into a replacement file, created at the first byte (or at the end, for an
// empty attachment), so that a mail without the attachment creates nothing.
class CTempFileSink final : public IByteSink {
public:
    explicit CTempFileSink(std::string target) : m_file(std::move(target)) {}

    bool Write(const unsigned char* bytes, std::size_t length) override;
    bool Finish() override { return Open(); }
    const std::string& Error() const override { return m_strError; }

    // True when the temporary file could not be created (the user is told "文件打开错误！").
    bool OpenFailed() const { return m_bOpenFailed; }
    // Flushes, closes and renames over the target; false (old file kept) on any failure.
    bool Commit();
    // Drops the temporary file, if any.
    void Discard() { m_file.Discard(); }

private:
    bool Open();

    CReplacementFile m_file;
    bool m_bOpened = false;
    bool m_bOpenFailed = false;
    std::string m_strError;
};

class CAttachmentSaver final : public IMailSink {
public:
    CAttachmentSaver(const std::string& fileName, const std::string& targetPath)
        : m_sink(targetPath), m_decoder(fileName, m_sink)
    {
    }

    bool Write(std::string_view bytes) override { return m_decoder.Write(bytes); }
    // After the retrieval: true once the whole attachment is in place of the data file. The
    // old file stays on every other outcome, and on an abort.
    bool Commit();
    CAttachmentDecoder::EOutcome Outcome() const { return m_outcome; }
    bool OpenFailed() const { return m_sink.OpenFailed(); }
    // Why the temporary file refused bytes while the mail came in (disk full); empty if not.
    const std::string& WriteError() const { return m_sink.Error(); }
    // Chinese, for the user; empty after a success.
    std::string Reason() const;

private:
    CTempFileSink m_sink;
    CAttachmentDecoder m_decoder;
    CAttachmentDecoder::EOutcome m_outcome = CAttachmentDecoder::EOutcome::NotFound;
    bool m_bCommitFailed = false;
};

} // namespace yunxia
