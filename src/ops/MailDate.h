#pragma once
// The time a mail's Date field names.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace yunxia {

// "[Day,] DD Mon YY[YY] HH:MM[:SS] [ZONE]": a numeric zone or UT/UTC/GMT/Z is honoured; a zone
// name (the backup writes the local one) or none is read as this machine's local time.
// Two-digit years are 20YY. nullopt when the text is not such a date.
std::optional<std::time_t> ParseMailDate(std::string_view text);

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM" in local time; nullopt otherwise.
std::optional<std::time_t> ParseLocalDateTime(std::string_view text);

// "YYYY-MM-DD HH:MM" in local time.
std::string LocalDateTimeText(std::time_t when);

} // namespace yunxia
