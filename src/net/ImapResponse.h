#pragma once
// One IMAP server response, parsed from its wire bytes (the line, and every literal "{n}" CR LF
// and its n bytes spliced in where they came): a continuation request, a tagged status, or
// untagged data. Parsing is bounded and never reads past the bytes given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia::net {

// An atom (also a number, NIL, a flag, "BODY[HEADER]"), a string (quoted or literal), or a
// parenthesized list.
struct SImapValue {
    enum class EKind { Atom, String, List };
    EKind m_eKind = EKind::Atom;
    std::string m_strText;            // the atom's or the string's bytes
    std::vector<SImapValue> m_aItems; // a list's members

    bool IsAtom(std::string_view name) const; // case-insensitive
    bool IsList() const { return m_eKind == EKind::List; }
    // The atom as a number below 2^32 ("nz-number" and 0); nullopt otherwise.
    std::optional<std::uint32_t> Number() const;
};

struct SImapResponse {
    enum class EKind { Continuation, Tagged, Untagged };
    EKind m_eKind = EKind::Untagged;
    std::string m_strTag;      // tagged only
    // OK, NO, BAD, BYE, PREAUTH (upper case) for a status; empty for data.
    std::string m_strStatus;
    // Data: "* 3 EXISTS" has number 3 and name EXISTS; "* CAPABILITY ..." has name CAPABILITY.
    std::optional<std::uint32_t> m_number;
    std::string m_strName;     // upper case
    std::vector<SImapValue> m_aData; // what follows the name
    // A status's response code ("[APPENDUID 38505 3955]"): its name in upper case and words.
    std::string m_strCode;
    std::vector<std::string> m_aCodeArgs;
    std::string m_strText;     // a status's or continuation's human text
};

// Parses one whole response; nullopt (with why in error, English) for anything malformed.
std::optional<SImapResponse> ParseImapResponse(std::string_view bytes, std::string& error);

// When line (one line of a response, CR LF dropped) ends in a literal's announcement "{n}" or
// "{n+}", n; nullopt otherwise, and for a count beyond 2^63.
std::optional<std::uint64_t> TrailingLiteral(std::string_view line);

} // namespace yunxia::net
