// Reading the numbers of map source sides: the spellings editors write, read without the locale
// and the general parse.
#pragma once

#include <cstddef>

// The value of a plain decimal token of length bytes (an optional '-', digits, an optional
// fraction and exponent) when it is finite; false for any other spelling, which the caller reads
// with strtod. The value is the one strtod gives, bit for bit: both round correctly.
bool ReadPlainDecimal(const char* token, size_t length, double& value);
