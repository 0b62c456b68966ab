// Byte-order conversions; on a little-endian host the little-endian ones are identities.
#include "common/byte_order.h"

#include <bit>

namespace {

// Each public function either returns its argument or reverses its bytes, chosen by this
// compile-time constant; any host that is not little-endian is treated as big-endian.
constexpr bool kLittleHost = std::endian::native == std::endian::little;

// The operands promote to int, so the cast must drop the bits above 15: 0x1234 gives 0x123412,
// then 0x3412.
uint16_t Swap16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t Swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

int16_t SwapShort(int16_t value) {
    return std::bit_cast<int16_t>(Swap16(std::bit_cast<uint16_t>(value)));
}

int32_t SwapLong(int32_t value) {
    return std::bit_cast<int32_t>(Swap32(std::bit_cast<uint32_t>(value)));
}

// Swaps the bit pattern, not the numeric value: 1.0f is 0x3F800000 and becomes 0x0000803F.
float SwapFloat(float value) {
    return std::bit_cast<float>(Swap32(std::bit_cast<uint32_t>(value)));
}

}  // namespace

int16_t LittleEndianShort(int16_t value) {
    return kLittleHost ? value : SwapShort(value);
}
int32_t LittleEndianLong(int32_t value) {
    return kLittleHost ? value : SwapLong(value);
}
float LittleEndianFloat(float value) {
    return kLittleHost ? value : SwapFloat(value);
}
int16_t BigEndianShort(int16_t value) {
    return kLittleHost ? SwapShort(value) : value;
}
int32_t BigEndianLong(int32_t value) {
    return kLittleHost ? SwapLong(value) : value;
}
float BigEndianFloat(float value) {
    return kLittleHost ? SwapFloat(value) : value;
}
