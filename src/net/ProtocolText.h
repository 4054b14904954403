#pragma once
// Small text checks shared by the SMTP and POP3 sessions.
#include <string_view>

namespace yunxia::net {

// True when text can go into one protocol line or header: no CR, LF or NUL.
inline bool IsSafeLineText(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace yunxia::net
