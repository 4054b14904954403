#pragma once
// Reading one SMTP reply from the line channel: every line up to the last one ("ddd text" or
// a bare code; "ddd-text" lines continue it), and the code it carries.
#include "net/LineChannel.h"

#include <string>
#include <string_view>

namespace yunxia::net {

enum class ESmtpReply {
    Whole,       // reply holds the whole reply, each line with its line end
    ClosedEmpty, // the server closed before the first byte of it
    Failed,      // the channel's Status() says why: closed part-way, silence, too long, error
};

// maxBytes bounds the text of the lines (their LFs not counted); more is Failed (TooLong).
ESmtpReply ReadSmtpReply(CLineChannel& channel, std::string& reply, std::size_t maxBytes);

// The number in the first three characters (a formatted read); 0 when there is none.
int SmtpReplyCode(std::string_view reply);

} // namespace yunxia::net
