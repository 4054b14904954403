/*
 * Replaces the date in matching log lines so that logs of different runs compare equal.
 */
#include "tools/LogDates.h"

namespace yunxia::test {

std::string WithDatesMasked(std::string log)
{
    const std::string lead = "的备份：";
    for (std::size_t line = 0; line < log.size();) {
        std::size_t end = log.find('\n', line);
        if (end == std::string::npos)
            end = log.size();
        const std::size_t date = log.find(lead, line);
        // The 6 is a byte count: two characters of three UTF-8 bytes each. Requiring date < end
        // rejects a match from a later line.
        if (log.compare(line, 6, "采用") == 0 && date != std::string::npos && date < end) {
            const std::size_t from = date + lead.size();
            const std::size_t to = log.find("，", from);
            if (to != std::string::npos && to < end) {
                log.replace(from, to - from, "DATE");
                // The replacement changed the length, so the old end is stale.
                end = log.find('\n', line);
                if (end == std::string::npos)
                    end = log.size();
            }
        }
        line = end + 1;
    }
    return log;
}

} // namespace yunxia::test
