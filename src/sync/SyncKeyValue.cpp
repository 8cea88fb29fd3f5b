/*
 * Reads key values sent by the sync service. numeric turns integers, finite floats and plain
 * decimal texts into a long double, and isGreater compares two values only when both have one.
 * text gives the string form used for IDs. The three are static functions that share no state.
 */
#include "sync/SyncKeyValue.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace palora {

std::optional<long double> SyncKeyValue::numeric(const Json& value) {
    // Unsigned is tested first because is_number_integer is also true for unsigned numbers, and
    // reading those as int64 would wrap any value above INT64_MAX.
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // NaN and infinities are refused, so every value that is returned can be ordered.
        if (!std::isfinite(number)) return std::nullopt;
        return static_cast<long double>(number);
    }
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    // Plain decimal only: no spaces, hexadecimal, "inf" or "nan".
    if (text.empty() || text.size() > 64) return std::nullopt;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    // strtold sets errno only on failure, so it is cleared first; ERANGE then flags a text such as
    // "1e99999" that is out of range.
    errno = 0;
    char* end = nullptr;
    const long double number = std::strtold(text.c_str(), &end);
    // The character filter still lets through texts like "1-2"; strtold stops at the "-", so end
    // falls short of the text's end and the value is refused.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(number)) return std::nullopt;
    return number;
}

bool SyncKeyValue::isGreater(const Json& newer, const Json& older) {
    auto a = numeric(newer);
    auto b = numeric(older);
    // If either value has no number, the result is false, so a non-numeric key never counts as
    // newer.
    return a && b && *a > *b;
}

std::string SyncKeyValue::text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Only integral values below 9e15 (under 2^53) are printed as integers, which keeps them
        // exact: 3.0 becomes "3" and not "3.000000", while 2.5 falls through to dump and gives
        // "2.5".
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return std::to_string(static_cast<long long>(number));
    }
    // Texts that are not valid UTF-8 are written with replacement characters, never thrown.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace palora
