#pragma once
// Text inside the program is UTF-8; the account service speaks GBK.
#include <optional>
#include <string>
#include <string_view>

namespace yunxia {

// Converts UTF-8 to GBK; nullopt when the text holds a character GBK cannot express
// or is not valid UTF-8.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// Converts GBK to UTF-8; nullopt when the bytes are not valid GBK.
std::optional<std::string> GbkToUtf8(std::string_view gbk);

} // namespace yunxia
