#pragma once
// Reading the query of an account request: percent-encoded GBK values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace yunxia {

// Splits "k=v&k=v" and decodes every key and value ("%XX" and "+" for a blank), the values
// from GBK to UTF-8. nullopt for a broken escape, bytes that are not GBK, or a key given twice.
std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query);

// A QQ number as the client writes it: "%d" of the 32-bit value (so -1294967296 is
// 3000000000); the unsigned form is read too. nullopt for anything else.
std::optional<std::uint32_t> ParseQQNumber(std::string_view text);

// The "%d" text of a number, as the client writes it.
std::string SignedDecimal(std::uint32_t value);

} // namespace yunxia
