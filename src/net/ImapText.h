#pragma once
// The text forms of IMAP commands: mailbox names in modified UTF-7, strings as quoted strings
// or literals, and sets of UIDs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia::net {

// A UTF-8 mailbox name in IMAP's modified UTF-7 (RFC 3501 5.1.3): printable ASCII as itself,
// "&" as "&-", anything else as "&" + modified base64 of its UTF-16 + "-". nullopt for bytes
// that are not UTF-8 or for a control character.
std::optional<std::string> EncodeMailboxName(std::string_view utf8);

// text as a quoted string ("..." with \" and \\), or nullopt when it must travel as a literal:
// 8-bit bytes or CR, LF, NUL (which no IMAP string may carry outside a literal).
std::optional<std::string> QuotedString(std::string_view text);

// Ascending UIDs as a sequence set ("1:3,7,9:10"); empty for none.
std::string UidSetText(const std::vector<std::uint32_t>& uids);

} // namespace yunxia::net
