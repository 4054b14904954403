#pragma once
// The two ends of a streamed mail: a source the SMTP session pulls the mail text from, and a
// sink the POP3 session pushes a retrieved message into. Neither side ever holds a whole mail.
#include <cstddef>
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

// The bytes an attachment carries (a file, a range of it, or a sealed stream), read in order.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    // Up to capacity bytes into buffer; got == 0 at the end. False on a failure (read error,
    // file shorter than Size()), with the reason in Error().
    virtual bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) = 0;
    // The exact number of bytes Read will hand out in all, known before the first call.
    virtual std::uint64_t Size() const = 0;
    virtual const std::string& Error() const = 0;
};

// Where decoded attachment bytes go (a temporary file, a hash, an unsealing stage).
class IByteSink {
public:
    virtual ~IByteSink() = default;
    // False on a failure (disk full, authentication failed), with the reason in Error().
    virtual bool Write(const unsigned char* bytes, std::size_t length) = 0;
    // No more bytes: false when what came does not make a whole (truncated, unverified).
    virtual bool Finish() = 0;
    virtual const std::string& Error() const = 0;
};

} // namespace yunxia
