#include "platform/LocalTime.h"

#include <locale.h>

namespace yunxia {

std::string FormatLocalTime(std::time_t when, const char* pattern)
{
    std::tm local {};
    ::localtime_r(&when, &local);
    char buffer[128];
    size_t n = 0;
    // The "C" locale carries the English abbreviations; strftime_l keeps the process locale alone.
    locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c != static_cast<locale_t>(0)) {
        n = ::strftime_l(buffer, sizeof buffer, pattern, &local, c);
        ::freelocale(c);
    } else {
        n = std::strftime(buffer, sizeof buffer, pattern, &local);
    }
    return std::string(buffer, n);
}

} // namespace yunxia
