// Conversions between host order and the little- and big-endian orders of the file formats.
// Each is its own inverse: it turns a file value into a host value and a host value into file
// order.
#pragma once

#include <cstdint>

int16_t LittleEndianShort(int16_t value);
int32_t LittleEndianLong(int32_t value);
float LittleEndianFloat(float value);
int16_t BigEndianShort(int16_t value);
int32_t BigEndianLong(int32_t value);
float BigEndianFloat(float value);
