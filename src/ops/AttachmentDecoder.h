#pragma once
// Finds the attachment of one file in a retrieved backup mail as it streams in, and decodes
// its base64 lines into a byte sink. Not a MIME parser: it relies on the layout the backup
// writes (a line ending in "filename=NAME", the part's empty line, base64 lines, an empty
// line, the closing boundary).
#include "mail/MailStream.h"

#include <string>
#include <string_view>
#include <vector>

namespace yunxia {

class CAttachmentDecoder final : public IMailSink {
public:
    enum class EOutcome {
        Decoded,     // every line decoded, the empty line and a boundary after it came
        NotFound,    // no line ends in the mark, or no empty line after it
        Damaged,     // a base64 line with a character outside the alphabet, or a cut group
        Truncated,   // the mail ended inside the base64 lines or before the closing boundary
        SinkFailed,  // the sink refused bytes or the whole (disk full, not verified)
    };

    CAttachmentDecoder(std::string_view fileName, IByteSink& sink);

    // Always true while the sink takes the bytes: the rest of a mail that failed is read and
    // dropped, so the retrieval keeps its place.
    bool Write(std::string_view bytes) override;
    // The mail ended: the outcome, after Finish of the sink when the attachment was whole.
    EOutcome Finish();
    // True once the attachment's lines began (the sink has been written to or finished).
    bool Started() const { return m_stage >= EStage::Lines; }
    // Chinese, for the user.
    std::string Reason() const;

private:
    enum class EStage { Mark, Blank, Lines, Boundary, Done, Failed };

    void Line(std::string_view line, bool whole);
    void LinePiece(std::string_view piece);
    void EndLine();
    void Fail(EOutcome outcome);
    bool Flush();

    std::string m_strMark;
    IByteSink& m_sink;
    EStage m_stage = EStage::Mark;
    EOutcome m_outcome = EOutcome::NotFound;
    // The current line while it spans writes: only its last bytes while seeking the mark.
    std::string m_strLine;
    bool m_bPendingCr = false; // the last byte of the previous write was CR
    // The base64 state of the current line.
    unsigned m_uBits = 0;
    int m_nHeld = 0;
    std::size_t m_uChars = 0;   // alphabet characters of the line ("=" counted)
    bool m_bBlank = false;      // a trailing blank was seen: only blanks may follow
    bool m_bLineEmpty = true;
    std::vector<unsigned char> m_aOut;
};

} // namespace yunxia
