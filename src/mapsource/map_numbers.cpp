// Plain decimal numbers of map sources.
#include "mapsource/map_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace {

// Digits of an integer that a double holds exactly whatever they are (10^15 < 2^53).
constexpr size_t MAX_EXACT_INTEGER_DIGITS = 15;

// An integer such as "-3712", the most common spelling of a coordinate: exactly a double, so it
// needs no rounding and no general parse. "-0" gives -0, as strtod does.
bool ReadPlainInteger(const char* token, size_t length, double& value) {
    const bool negative = length > 0 && token[0] == '-';
    const size_t first = negative ? 1 : 0;
    const size_t digits = length - first;
    if (digits == 0 || digits > MAX_EXACT_INTEGER_DIGITS) {
        return false;
    }
    int64_t magnitude = 0;
    for (size_t i = first; i < length; ++i) {
        const char c = token[i];
        if (c < '0' || c > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (c - '0');
    }
    const double whole = static_cast<double>(magnitude);
    value = negative ? -whole : whole;
    return true;
}

}  // namespace

bool ReadPlainDecimal(const char* token, size_t length, double& value) {
    if (ReadPlainInteger(token, length, value)) {
        return true;
    }
    const char* end = token + length;
    const std::from_chars_result result = std::from_chars(token, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}
