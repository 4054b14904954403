/*
 * Turns the bytes of one complete response into an SImapResponse. ParseImapResponse settles the
 * kind from the first character, reads the tag, an optional number and the name, then hands a
 * status to ResponseText and data to CParser::Value, which recurses into lists. CParser holds just
 * a view that shrinks as it is consumed, so the bytes must stay alive during the parse; results
 * are copied out of it. TrailingLiteral serves the reading side: from a single line it tells
 * whether literal bytes follow, before the response is complete enough to parse.
 */
#include "net/ImapResponse.h"

#include "platform/Decimal.h"

#include <cctype>
#include <strings.h>

namespace yunxia::net {
namespace {

constexpr int kMaxDepth = 32; // lists inside lists; a real response needs three or four

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Wider than the standard's atom: a backslash passes, so a flag like \Seen is one atom, and so do
// bytes from 0x80 up. The unsigned cast matters for those, since a signed char would make them
// negative and fail the first test.
bool IsAtomChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '(' && c != ')' && c != '{' && c != '"';
}

class CParser {
public:
    explicit CParser(std::string_view bytes) : m_rest(bytes) {}

    bool AtEnd() const { return m_rest.empty(); }
    bool Peek(char c) const { return !m_rest.empty() && m_rest.front() == c; }
    bool Take(char c)
    {
        if (!Peek(c))
            return false;
        m_rest.remove_prefix(1);
        return true;
    }
    void SkipSpaces()
    {
        while (Take(' ')) {
        }
    }
    std::string_view Rest() const { return m_rest; }
    void Consume(std::size_t n) { m_rest.remove_prefix(n); }

    // An atom; an opening "[" runs to its "]" with anything between ("BODY[HEADER.FIELDS (A)]").
    std::string_view Atom()
    {
        std::size_t at = 0;
        while (at < m_rest.size()) {
            char c = m_rest[at];
            if (c == '[') {
                std::size_t close = m_rest.find(']', at);
                if (close == std::string_view::npos)
                    break;
                at = close + 1;
                continue;
            }
            if (!IsAtomChar(c))
                break;
            ++at;
        }
        std::string_view atom = m_rest.substr(0, at);
        m_rest.remove_prefix(at);
        return atom;
    }

    // Chooses the form by the first character: list, quoted string, literal, else atom. value must
    // be freshly constructed, because strings and list items are appended to what it holds.
    bool Value(SImapValue& value, int depth, std::string& error)
    {
        if (Take('(')) {
            // Top-level values come in with depth 0, so 32 nested lists are accepted and the 33rd
            // is refused. This bounds the recursion, and with it the stack, whatever the server
            // sends.
            if (depth >= kMaxDepth)
                return Fail(error, "lists nested too deep");
            value.m_eKind = SImapValue::EKind::List;
            for (;;) {
                SkipSpaces();
                if (Take(')'))
                    return true;
                if (AtEnd())
                    return Fail(error, "list not closed");
                SImapValue item;
                if (!Value(item, depth + 1, error))
                    return false;
                value.m_aItems.push_back(std::move(item));
            }
        }
        if (Take('"'))
            return Quoted(value, error);
        if (Take('{'))
            return Literal(value, error);
        std::string_view atom = Atom();
        if (atom.empty())
            return Fail(error, "unexpected character");
        value.m_eKind = SImapValue::EKind::Atom;
        value.m_strText.assign(atom);
        return true;
    }

    static bool Fail(std::string& error, const char* why)
    {
        error = why;
        return false;
    }

private:
    // The opening quote is already consumed. A backslash is dropped and the character after it
    // taken as it is, so a\"b yields a"b without ending the string; a bare CR or LF means the
    // closing quote is missing.
    bool Quoted(SImapValue& value, std::string& error)
    {
        value.m_eKind = SImapValue::EKind::String;
        for (std::size_t at = 0; at < m_rest.size(); ++at) {
            char c = m_rest[at];
            if (c == '"') {
                m_rest.remove_prefix(at + 1);
                return true;
            }
            if (c == '\r' || c == '\n')
                break;
            if (c == '\\') {
                if (++at == m_rest.size())
                    break;
                c = m_rest[at];
            }
            value.m_strText += c;
        }
        return Fail(error, "quoted string not closed");
    }

    // The opening brace is already consumed. For "{5}" CR LF "hello" the digits give 5, the
    // announcement is checked and skipped, and the next 5 bytes are the value, whatever they
    // contain. The "+" form is accepted too.
    bool Literal(SImapValue& value, std::string& error)
    {
        std::size_t at = 0;
        while (at < m_rest.size() && std::isdigit(static_cast<unsigned char>(m_rest[at])))
            ++at;
        const std::optional<std::uint64_t> length = ParseDecimal<std::uint64_t>(m_rest.substr(0, at));
        if (!length)
            return Fail(error, "literal without a length");
        const std::uint64_t count = *length;
        if (at < m_rest.size() && m_rest[at] == '+')
            ++at;
        if (m_rest.substr(at, 3) != "}\r\n")
            return Fail(error, "literal announcement broken");
        m_rest.remove_prefix(at + 3);
        // Compared in 64 bits before the casts below, so a huge count cannot be cut down to a
        // small one where size_t is narrower.
        if (count > m_rest.size())
            return Fail(error, "literal longer than the response");
        value.m_eKind = SImapValue::EKind::String;
        value.m_strText.assign(m_rest.substr(0, static_cast<std::size_t>(count)));
        m_rest.remove_prefix(static_cast<std::size_t>(count));
        return true;
    }

    std::string_view m_rest;
};

// Compares exactly, so the word must already be in upper case.
bool IsStatus(std::string_view word)
{
    for (const char* status : { "OK", "NO", "BAD", "BYE", "PREAUTH" }) {
        if (word == status)
            return true;
    }
    return false;
}

// "[CODE args] text" or "text", after a status.
void ResponseText(CParser& parser, SImapResponse& response)
{
    parser.SkipSpaces();
    std::string_view rest = parser.Rest();
    if (!rest.empty() && rest.front() == '[') {
        std::size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            std::string_view code = rest.substr(1, close - 1);
            std::size_t word = 0;
            while (word < code.size()) {
                std::size_t end = code.find(' ', word);
                if (end == std::string_view::npos)
                    end = code.size();
                // Repeated spaces give empty words, which are skipped. From "[APPENDUID 38505
                // 3955] done" the first word becomes the code, the other two its arguments with
                // their case kept, and "done" the text. Without a "]" the whole rest is text.
                if (end > word) {
                    if (response.m_strCode.empty())
                        response.m_strCode = Upper(code.substr(word, end - word));
                    else
                        response.m_aCodeArgs.emplace_back(code.substr(word, end - word));
                }
                word = end + 1;
            }
            rest.remove_prefix(close + 1);
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
    }
    response.m_strText.assign(rest);
    parser.Consume(parser.Rest().size());
}

} // namespace

bool SImapValue::IsAtom(std::string_view name) const
{
    // Sizes are compared first: it rules out prefix matches and keeps strncasecmp inside both
    // buffers, as name need not end in a null character.
    return m_eKind == EKind::Atom && m_strText.size() == name.size() &&
        strncasecmp(m_strText.data(), name.data(), name.size()) == 0;
}

std::optional<std::uint32_t> SImapValue::Number() const
{
    // A quoted "12" is a string, not a number, and gives nullopt.
    if (m_eKind != EKind::Atom)
        return std::nullopt;
    return ParseDecimal<std::uint32_t>(m_strText);
}

std::optional<SImapResponse> ParseImapResponse(std::string_view bytes, std::string& error)
{
    SImapResponse response;
    CParser parser(bytes);
    if (parser.Take('+')) {
        response.m_eKind = SImapResponse::EKind::Continuation;
        parser.SkipSpaces();
        response.m_strText.assign(parser.Rest());
        return response;
    }
    if (parser.Take('*')) {
        response.m_eKind = SImapResponse::EKind::Untagged;
    } else {
        response.m_eKind = SImapResponse::EKind::Tagged;
        response.m_strTag.assign(parser.Atom());
        if (response.m_strTag.empty()) {
            error = "no tag";
            return std::nullopt;
        }
    }
    if (!parser.Take(' ')) {
        error = "no space after the tag";
        return std::nullopt;
    }
    parser.SkipSpaces();
    SImapValue first;
    first.m_strText.assign(parser.Atom());
    if (first.m_strText.empty()) {
        error = "no response name";
        return std::nullopt;
    }
    if (response.m_eKind == SImapResponse::EKind::Untagged) {
        // For "* 3 EXISTS" the first atom is the number 3 and the name is read after it. first
        // keeps its default Atom kind, which Number() insists on.
        if (std::optional<std::uint32_t> number = first.Number()) {
            response.m_number = number;
            parser.SkipSpaces();
            first.m_strText.assign(parser.Atom());
            if (first.m_strText.empty()) {
                error = "no name after the number";
                return std::nullopt;
            }
        }
    }
    std::string name = Upper(first.m_strText);
    // A status word after a number is treated as a data name, so only "* OK ..." and "TAG OK ..."
    // forms reach ResponseText.
    if (!response.m_number && IsStatus(name)) {
        response.m_strStatus = name;
        ResponseText(parser, response);
        return response;
    }
    if (response.m_eKind == SImapResponse::EKind::Tagged) {
        error = "tagged response without a status";
        return std::nullopt;
    }
    response.m_strName = name;
    for (;;) {
        parser.SkipSpaces();
        if (parser.AtEnd())
            return response;
        SImapValue value;
        if (!parser.Value(value, 0, error))
            return std::nullopt;
        response.m_aData.push_back(std::move(value));
    }
}

std::optional<std::uint64_t> TrailingLiteral(std::string_view line)
{
    // "{n}" takes at least three characters, which also makes the back() after the removal below
    // valid.
    if (line.size() < 3 || line.back() != '}')
        return std::nullopt;
    line.remove_suffix(1);
    if (line.back() == '+')
        line.remove_suffix(1);
    // The last brace counts: in "* 5 FETCH (BODY[] {342}" the text after it is "342". Anything
    // other than a number there gives nullopt, and the line is then ordinary text.
    std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::optional<std::uint64_t> count = ParseDecimal<std::uint64_t>(line.substr(open + 1));
    if (!count || *count > (std::uint64_t(1) << 63))
        return std::nullopt;
    return count;
}

} // namespace yunxia::net
