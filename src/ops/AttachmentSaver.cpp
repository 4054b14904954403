// Turns a retrieved backup mail back into its data file.
#include "ops/AttachmentSaver.h"

#include "platform/Cancellation.h"
#include "platform/ErrorText.h"

namespace yunxia {

// The decoder pushes its bytes into a temporary file that is opened on demand, and both results of
// that one attempt are remembered, so a failed open is not retried for each later write. Commit
// ends the decoding first, then either discards the file or puts it in place.
bool CTempFileSink::Open()
{
    if (m_bOpened)
        return true;
    if (m_bOpenFailed)
        return false;
    if (!m_file.Open()) {
        m_bOpenFailed = true;
        m_strError = "文件打开错误：" + FileErrorText(m_file.LastError());
        return false;
    }
    m_bOpened = true;
    return true;
}

bool CTempFileSink::Write(const unsigned char* bytes, std::size_t length)
{
    if (!Open())
        return false;
    if (!m_file.Write({ bytes, length })) {
        m_strError = "写入文件出错：" + FileErrorText(m_file.LastError());
        return false;
    }
    return true;
}

bool CTempFileSink::Commit()
{
    if (!m_bOpened)
        return false;
    if (!m_file.Commit()) {
        m_strError = "写入文件出错：" + FileErrorText(m_file.LastError());
        return false;
    }
    return true;
}

bool CAttachmentSaver::Commit()
{
    m_outcome = m_decoder.Finish();
    // A cancel that comes after a whole decode still discards.
    if (m_outcome != CAttachmentDecoder::EOutcome::Decoded || IsThreadCancelled()) {
        m_sink.Discard();
        return false;
    }
    m_bCommitFailed = !m_sink.Commit();
    return !m_bCommitFailed;
}

std::string CAttachmentSaver::Reason() const
{
    // Set only after a Decoded outcome, when the decoder has no failure to tell.
    if (m_bCommitFailed)
        return m_sink.Error();
    return m_decoder.Reason();
}

} // namespace yunxia
