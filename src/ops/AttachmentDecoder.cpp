/*
 * Picks one attachment out of a mail that arrives in chunks of any size and streams its decoded
 * bytes to a sink. Write cuts the input into lines, handing the text to LinePiece and each CR LF
 * to EndLine. EndLine moves the stage forward: the line ending in the file name mark, the empty
 * line closing the headers, the base64 lines, then the boundary. Finish must be called last, as it
 * turns the stage reached into the outcome and completes the sink only after a boundary was seen.
 */
#include "ops/AttachmentDecoder.h"

#include "mail/Base64Coder.h"

#include <array>

namespace yunxia {

namespace {

// Both markers are negative, so a single sign test separates them from the values 0 to 63.
constexpr signed char kForeign = -2;
constexpr signed char kPad = -1;

constexpr std::array<signed char, 256> kTable = Base64ValueTable<256>(kPad, kForeign);

// Decoded bytes go to the sink in pieces of this size.
constexpr std::size_t kFlushBytes = 64 * 1024;
// While seeking the mark only the end of a line matters; longer lines keep only their end.
constexpr std::size_t kKeepBytes = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

CAttachmentDecoder::CAttachmentDecoder(std::string_view fileName, IByteSink& sink)
    : m_strMark("filename=" + std::string(fileName)), m_sink(sink)
{
    // Flushing waits for the end of a line, so the buffer can pass kFlushBytes by what one line
    // decodes to; the extra room absorbs that without reallocating.
    m_aOut.reserve(kFlushBytes + 1024);
}

bool CAttachmentDecoder::Write(std::string_view bytes)
{
    std::size_t i = 0;
    // A CR that ended the previous chunk is undecided until now: "\n" completes the line end,
    // anything else makes it ordinary text of the line.
    if (m_bPendingCr && !bytes.empty()) {
        m_bPendingCr = false;
        if (bytes[0] == '\n') {
            EndLine();
            i = 1;
        } else {
            LinePiece("\r");
        }
    }
    while (i < bytes.size() && m_stage != EStage::Done && m_stage != EStage::Failed) {
        const std::size_t crlf = bytes.find("\r\n", i);
        if (crlf == std::string_view::npos) {
            std::size_t end = bytes.size();
            if (bytes[end - 1] == '\r') {
                m_bPendingCr = true;
                --end;
            }
            LinePiece(bytes.substr(i, end - i));
            break;
        }
        LinePiece(bytes.substr(i, crlf - i));
        EndLine();
        i = crlf + 2;
    }
    // Damage does not stop the feeding; the remaining bytes are ignored and Finish reports it.
    // False is kept for a sink that refused data.
    return m_outcome != EOutcome::SinkFailed;
}

void CAttachmentDecoder::LinePiece(std::string_view piece)
{
    if (piece.empty())
        return;
    m_bLineEmpty = false;
    switch (m_stage) {
    case EStage::Mark:
        m_strLine.append(piece);
        // Trimming starts above 8192 bytes and leaves the last 4096, so the cost of moving bytes
        // is spread over many appends.
        if (m_strLine.size() > 2 * kKeepBytes)
            m_strLine.erase(0, m_strLine.size() - kKeepBytes);
        return;
    case EStage::Boundary:
        // Two characters are enough to recognise the "--" of a boundary.
        if (m_strLine.size() < 2)
            m_strLine.append(piece.substr(0, 2 - m_strLine.size()));
        return;
    case EStage::Lines:
        break;
    default:
        return;
    }
    for (std::size_t i = 0; i < piece.size(); ++i) {
        // Four plain base64 characters on a byte boundary: three bytes at once (the common case,
        // and most of a restore's work).
        if (m_nHeld == 0 && !m_bBlank && piece.size() - i >= 4) {
            const auto* quad = reinterpret_cast<const unsigned char*>(piece.data() + i);
            const signed char a = kTable[quad[0]], b = kTable[quad[1]], c = kTable[quad[2]], d = kTable[quad[3]];
            // The OR is negative as soon as one of the four is, which sends padding, blanks and
            // foreign characters to the slow path. For "TWFu" the values 19, 22, 5 and 46 combine
            // to 0x4D616E, the bytes "Man".
            if ((a | b | c | d) >= 0) {
                m_uBits = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
                m_aOut.push_back(static_cast<unsigned char>(m_uBits >> 16));
                m_aOut.push_back(static_cast<unsigned char>(m_uBits >> 8));
                m_aOut.push_back(static_cast<unsigned char>(m_uBits));
                m_uChars += 4;
                // The loop's own increment supplies the fourth step.
                i += 3;
                continue;
            }
        }
        const char c = piece[i];
        // After the first blank only blanks may follow up to the line end; base64 resuming behind
        // one counts as damage.
        if (m_bBlank) {
            if (!IsBlank(c))
                return Fail(EOutcome::Damaged);
            continue;
        }
        const signed char v = kTable[static_cast<unsigned char>(c)];
        if (v == kForeign) {
            if (!IsBlank(c))
                return Fail(EOutcome::Damaged);
            m_bBlank = true;
            continue;
        }
        ++m_uChars;
        // Padding counts towards the line length but adds no bits. In "TQ==", 19 and 16 give 12
        // bits: the upper eight become "M", four stay held and are dropped at the line end, and
        // the count is 4.
        if (v == kPad)
            continue;
        m_uBits = (m_uBits << 6) | static_cast<unsigned>(v);
        m_nHeld += 6;
        if (m_nHeld > 7) {
            m_nHeld -= 8;
            m_aOut.push_back(static_cast<unsigned char>(m_uBits >> m_nHeld));
        }
    }
}

void CAttachmentDecoder::EndLine()
{
    const bool empty = m_bLineEmpty;
    m_bLineEmpty = true;
    switch (m_stage) {
    case EStage::Mark:
        // The name must end the line, so a longer file name that merely begins with it does not
        // match.
        if (m_strLine.ends_with(m_strMark))
            m_stage = EStage::Blank;
        m_strLine.clear();
        return;
    case EStage::Blank:
        if (empty)
            m_stage = EStage::Lines;
        return;
    case EStage::Lines:
        if (empty) {
            m_stage = EStage::Boundary;
            if (!Flush())
                Fail(EOutcome::SinkFailed);
            return;
        }
        // Each line is a whole base64 text of its own; a cut one lost bytes.
        if (m_uChars % 4 != 0)
            return Fail(EOutcome::Damaged);
        m_uBits = 0;
        m_nHeld = 0;
        m_uChars = 0;
        m_bBlank = false;
        if (m_aOut.size() >= kFlushBytes && !Flush())
            Fail(EOutcome::SinkFailed);
        return;
    case EStage::Boundary:
        // The empty last line of a size that is a multiple of 54 comes before it.
        if (empty)
            return;
        if (m_strLine.starts_with("--"))
            m_stage = EStage::Done;
        else
            Fail(EOutcome::Damaged);
        m_strLine.clear();
        return;
    default:
        return;
    }
}

void CAttachmentDecoder::Fail(EOutcome outcome)
{
    // Failed is final: later input is skipped and bytes not yet flushed are dropped, while those
    // flushed earlier have already reached the sink.
    m_outcome = outcome;
    m_stage = EStage::Failed;
    m_aOut.clear();
    m_strLine.clear();
}

bool CAttachmentDecoder::Flush()
{
    if (m_aOut.empty())
        return true;
    const bool ok = m_sink.Write(m_aOut.data(), m_aOut.size());
    // Emptied whether or not the sink accepted the bytes, so nothing is offered twice.
    m_aOut.clear();
    return ok;
}

CAttachmentDecoder::EOutcome CAttachmentDecoder::Finish()
{
    // The last line may come without its CR LF (the end mark took it).
    if (m_stage == EStage::Boundary && m_strLine.starts_with("--"))
        m_stage = EStage::Done;
    switch (m_stage) {
    case EStage::Mark:
    case EStage::Blank:
        m_outcome = EOutcome::NotFound;
        break;
    // Reaching the boundary stage is not enough: without the "--" line the mail may have been cut
    // after an empty line.
    case EStage::Lines:
    case EStage::Boundary:
        m_outcome = EOutcome::Truncated;
        break;
    case EStage::Done:
        m_outcome = m_sink.Finish() ? EOutcome::Decoded : EOutcome::SinkFailed;
        break;
    case EStage::Failed:
        break;
    }
    return m_outcome;
}

std::string CAttachmentDecoder::Reason() const
{
    switch (m_outcome) {
    case EOutcome::Decoded:
        return std::string();
    case EOutcome::NotFound:
        return "邮件中没有这个文件的附件";
    case EOutcome::Damaged:
        return "备份邮件已损坏";
    case EOutcome::Truncated:
        return "备份邮件不完整";
    case EOutcome::SinkFailed:
        // The text is fetched from the sink at this moment, so the sink must still exist when
        // Reason is called.
        return m_sink.Error();
    }
    return std::string();
}

} // namespace yunxia
