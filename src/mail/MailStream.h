#pragma once
// The two ends of a streamed mail: a source the SMTP session pulls the mail text from, and a
// sink the POP3 session pushes a retrieved message into. Neither side ever holds a whole mail.
#include <cstdint>
#include <string>
#include <string_view>

namespace yunxia {

class IMailSource {
public:
    virtual ~IMailSource() = default;
    // The next piece of the mail text (header block and body, CRLF lines, not dot-stuffed).
    // True with an empty chunk at the end; false on a failure (read error, file shrank), with
    // the reason in Error(). The chunk stays valid until the next call.
    virtual bool Next(std::string_view& chunk) = 0;
    // The exact number of bytes Next will hand out in all, known before the first call.
    virtual std::uint64_t Size() const = 0;
    virtual const std::string& Error() const = 0;
};

class IMailSink {
public:
    virtual ~IMailSink() = default;
    // A piece of the retrieved message as the server sent it (status line and end mark
    // dropped, lines as they came). False stops the retrieval; the reason is the sink's own.
    virtual bool Write(std::string_view bytes) = 0;
};

} // namespace yunxia
