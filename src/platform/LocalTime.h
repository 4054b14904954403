#pragma once
#include <ctime>
#include <string>

namespace yunxia {

// strftime of the local time with English day and month names whatever the locale.
std::string FormatLocalTime(std::time_t when, const char* pattern);

} // namespace yunxia
