/*
 * Splits a server field by its brackets and colons into a host and an optional port. ParseHostPort
 * stores the default port first and ParsePort overwrites it only with a valid number, so a
 * rejected port leaves the default in place beside ok = false.
 */
#include "platform/HostPort.h"

#include "platform/Decimal.h"

namespace yunxia {
namespace {

bool ParsePort(std::string_view text, int& port)
{
    const auto value = ParseDecimal<std::uint16_t>(text);
    if (!value || *value == 0)
        return false;
    port = *value;
    return true;
}

} // namespace

HostPort ParseHostPort(std::string_view field, int defaultPort)
{
    HostPort result;
    result.port = defaultPort;
    result.ok = true;
    if (!field.empty() && field.front() == '[') {
        size_t close = field.find(']');
        if (close == std::string_view::npos) {
            result.host = std::string(field);
            return result;
        }
        result.host = std::string(field.substr(1, close - 1));
        std::string_view rest = field.substr(close + 1);
        if (!rest.empty())
            result.ok = rest.front() == ':' && ParsePort(rest.substr(1), result.port);
        return result;
    }
    size_t colon = field.rfind(':');
    // More than one colon without brackets is a bare IPv6 address.
    if (colon == std::string_view::npos || field.find(':') != colon) {
        result.host = std::string(field);
        return result;
    }
    // For "mail:25" the colon is at 4, which gives host "mail" and port 25; "mail:0" has the same
    // host but ok = false, as ParsePort refuses zero.
    result.host = std::string(field.substr(0, colon));
    result.ok = ParsePort(field.substr(colon + 1), result.port);
    return result;
}

} // namespace yunxia
