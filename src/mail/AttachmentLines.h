#pragma once
// The base64 lines of an attachment (54 bytes a line: 72 characters and CR LF; the last line
// shorter, or empty when the size is a multiple of 54), read from a byte source and encoded
// chunk by chunk into one buffer that is reused.
#include "mail/MailStream.h"

#include <memory>
#include <string>
#include <string_view>

namespace yunxia {

class CAttachmentLines {
public:
    explicit CAttachmentLines(IByteSource& payload) : m_payload(payload), m_uLeft(payload.Size()) {}

    // The next lines; true with an empty chunk once the last line was handed out. False when
    // the source failed or ended before its Size(), with the reason in Error().
    bool Next(std::string_view& chunk);
    const std::string& Error() const { return m_strError; }

    // Characters of the lines of a payload of size bytes, the last line's CR LF included.
    static std::uint64_t Size(std::uint64_t size);

private:
    IByteSource& m_payload;
    std::uint64_t m_uLeft;
    bool m_bDone = false;
    std::string m_strError;
    std::unique_ptr<unsigned char[]> m_pIn;
    std::unique_ptr<char[]> m_pOut;
};

} // namespace yunxia
