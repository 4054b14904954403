#pragma once
// The one reader of decimal numbers. Strict unless the caller names a looser form, so a
// misspelt value is refused instead of read as something else.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace yunxia {

enum class EDecimalForm {
    // The whole text is digits, after one "-" only when the type is signed: what
    // std::from_chars takes. The value must fit the type.
    Strict,
    // Strict, with one spelling per value: no leading "0" and no "-0" (volume headers).
    Canonical,
    // A formatted stream read (replies of mail servers, account answers): white space, an
    // optional sign and digits at the start; the rest is ignored. A magnitude beyond 64 bits
    // saturates; the signed value then goes into the type modulo its range, as a read into a
    // narrower field wraps.
    Leading,
};

namespace detail {

struct SDecimalScan {
    bool ok = false;
    bool negative = false;
    bool overflow = false; // the magnitude exceeded 64 bits (saturated)
    std::uint64_t magnitude = 0;
};

SDecimalScan ScanDecimal(std::string_view text, EDecimalForm form, bool minusAllowed);

} // namespace detail

// text as a number of type T in the given form; nullopt when it has another form or, outside
// the Leading form, does not fit T.
template <std::integral T>
std::optional<T> ParseDecimal(std::string_view text, EDecimalForm form = EDecimalForm::Strict)
{
    constexpr bool kSigned = std::numeric_limits<T>::is_signed;
    const detail::SDecimalScan scan = detail::ScanDecimal(text, form, kSigned || form == EDecimalForm::Leading);
    if (!scan.ok)
        return std::nullopt;
    if (form == EDecimalForm::Leading) {
        // Saturate to 64 signed bits, then wrap into T.
        constexpr std::uint64_t kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        std::int64_t value = 0;
        if (scan.negative)
            value = scan.overflow || scan.magnitude > kMost + 1 ? std::numeric_limits<std::int64_t>::min()
                                                                 : static_cast<std::int64_t>(0 - scan.magnitude);
        else
            value = scan.overflow || scan.magnitude > kMost ? std::numeric_limits<std::int64_t>::max()
                                                            : static_cast<std::int64_t>(scan.magnitude);
        if constexpr (kSigned && sizeof(T) == sizeof(std::int64_t))
            return static_cast<T>(value);
        else
            return static_cast<T>(static_cast<std::uint64_t>(value));
    }
    if (scan.overflow)
        return std::nullopt;
    using U = std::make_unsigned_t<T>;
    const std::uint64_t most = static_cast<U>(std::numeric_limits<T>::max());
    if (!scan.negative)
        return scan.magnitude <= most ? std::optional<T>(static_cast<T>(scan.magnitude)) : std::nullopt;
    // Only signed types get here: the least value's magnitude is one more than the most.
    if (scan.magnitude > most + 1)
        return std::nullopt;
    return static_cast<T>(static_cast<T>(0 - static_cast<U>(scan.magnitude)));
}

} // namespace yunxia
