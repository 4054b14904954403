#pragma once
// The service speaks GBK: query values go out as percent-encoded GBK bytes, answers come
// back as GBK text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yunxia {

// ASCII letters, digits, "-", "_" and "." as they are; every other byte of the value's GBK
// form as "%XX" (uppercase). nullopt when the value holds a character GBK cannot write.
std::optional<std::string> EncodeQueryValue(std::string_view utf8);

// The part of a body that counts: its first limit bytes, up to the first NUL, as UTF-8.
// Bytes that are not GBK (a cut character at the limit, a foreign error page) become U+FFFD.
std::string AnswerText(std::string_view body, std::size_t limit);

} // namespace yunxia
