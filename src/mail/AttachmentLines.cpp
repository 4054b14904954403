/*
 * Reads a payload through IByteSource and hands it out as base64 lines, one chunk per Next call. A
 * call fills m_pIn, encodes it into m_pOut and returns a view of that buffer, so a chunk is valid
 * only until the next call. m_uLeft tells when the last line is due, and an error kept in
 * m_strError makes later calls fail too.
 */
#include "mail/AttachmentLines.h"

#include "mail/Base64Coder.h"

#include <algorithm>

namespace yunxia {

namespace {

// Whole lines per chunk, so a line never straddles two chunks.
constexpr std::size_t kLinesPerChunk = 2048;
constexpr std::size_t kInBytes = 54 * kLinesPerChunk;
// The extra line covers a full last chunk, where a bare CR LF follows the 2048 whole lines.
constexpr std::size_t kOutBytes = 74 * (kLinesPerChunk + 1);

} // namespace

std::uint64_t CAttachmentLines::Size(std::uint64_t size) { return CBase64Coder::AttachmentLinesSize(size); }

bool CAttachmentLines::Next(std::string_view& chunk)
{
    chunk = {};
    if (!m_strError.empty())
        return false;
    if (m_bDone)
        return true;
    if (!m_pIn) {
        m_pIn = std::make_unique_for_overwrite<unsigned char[]>(kInBytes);
        m_pOut = std::make_unique_for_overwrite<char[]>(kOutBytes);
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kInBytes, m_uLeft));
    std::size_t have = 0;
    while (have < wanted) {
        std::size_t got = 0;
        if (!m_payload.Read(m_pIn.get() + have, wanted - have, got)) {
            m_strError = m_payload.Error();
            return false;
        }
        if (got == 0) {
            m_strError = "附件数据比预期的短";
            return false;
        }
        have += got;
    }
    m_uLeft -= wanted;
    char* end;
    // Bytes left over mean that wanted was all of kInBytes, a multiple of 54, so no partial line
    // is lost.
    if (m_uLeft > 0) {
        end = CBase64Coder::EncodeWholeLines(m_pIn.get(), wanted / 54, m_pOut.get());
    } else {
        end = CBase64Coder::EncodeLastLine({ m_pIn.get(), wanted }, m_pOut.get());
        m_bDone = true;
    }
    chunk = std::string_view(m_pOut.get(), static_cast<std::size_t>(end - m_pOut.get()));
    return true;
}

} // namespace yunxia
