/*
 * Reads sign and digits into a 64-bit magnitude and leaves fitting it into a type to the caller;
 * ok stays false until the checks of the chosen form have passed.
 */
#include "platform/Decimal.h"

namespace yunxia::detail {

SDecimalScan ScanDecimal(std::string_view text, EDecimalForm form, bool minusAllowed)
{
    SDecimalScan scan;
    std::size_t i = 0;
    if (form == EDecimalForm::Leading) {
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
            ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            scan.negative = text[i++] == '-';
    } else if (minusAllowed && i < text.size() && text[i] == '-') {
        scan.negative = true;
        ++i;
    }
    const std::size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, so nothing wraps: after 1844674407370955161 a further 5 still
        // gives UINT64_MAX, but a 6 saturates. Once saturated, each later digit lands here again.
        if (scan.magnitude > (UINT64_MAX - digit) / 10) {
            scan.overflow = true;
            scan.magnitude = UINT64_MAX;
        } else if (!scan.overflow) {
            scan.magnitude = scan.magnitude * 10 + digit;
        }
    }
    if (i == first)
        return scan;
    if (form != EDecimalForm::Leading && i != text.size())
        return scan;
    // Refuses "007" and "-0", while a lone "0" passes.
    if (form == EDecimalForm::Canonical && ((i - first > 1 && text[first] == '0') || (scan.negative && scan.magnitude == 0)))
        return scan;
    scan.ok = true;
    return scan;
}

} // namespace yunxia::detail
