#pragma once
// Sets TZ for this process while the scope lasts: local-time rules are tested on fixed days.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace yunxia::test {

class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const char* zone)
    {
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~CScopedTimeZone()
    {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    CScopedTimeZone(const CScopedTimeZone&) = delete;
    CScopedTimeZone& operator=(const CScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_saved;
};

} // namespace yunxia::test
