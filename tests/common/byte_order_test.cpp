/*
 * Checks the conversions between host order and little- or big-endian order for 16-bit, 32-bit and
 * float values. The little-endian calls must return their input and the big-endian calls must
 * reverse its bytes, which holds on a little-endian host only. Floats are compared by their bits
 * or bytes, not as numbers.
 */
#include "common/byte_order.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

// The values as they sit in memory on this little-endian host.
TEST(ByteOrder, LittleEndianIsIdentityAndBigEndianReversesBytes) {
    const int16_t shorts[] = {0x1234, static_cast<int16_t>(0x80FF), 0, -1};
    for (int16_t value : shorts) {
        EXPECT_EQ(LittleEndianShort(value), value);
        // Unsigned bits keep the right shift from filling the upper byte with the sign: 0x80FF
        // gives 0x0080 | 0xFF00 = 0xFF80.
        uint16_t bits = std::bit_cast<uint16_t>(value);
        EXPECT_EQ(std::bit_cast<uint16_t>(BigEndianShort(value)),
                  static_cast<uint16_t>((bits >> 8) | (bits << 8)));
        EXPECT_EQ(BigEndianShort(BigEndianShort(value)), value);
    }
    const int32_t longs[] = {0x12345678, static_cast<int32_t>(0x80000001), 0, -2};
    for (int32_t value : longs) {
        EXPECT_EQ(LittleEndianLong(value), value);
        EXPECT_EQ(BigEndianLong(BigEndianLong(value)), value);
    }
    EXPECT_EQ(BigEndianLong(0x12345678), 0x78563412);
    EXPECT_EQ(BigEndianShort(0x1234), 0x3412);
}

TEST(ByteOrder, FloatsKeepOrReverseTheirRepresentation) {
    const float floats[] = {1.0f, -0.5f, 3.14159f, 1e-30f};
    for (float value : floats) {
        EXPECT_EQ(std::bit_cast<uint32_t>(LittleEndianFloat(value)),
                  std::bit_cast<uint32_t>(value));
        unsigned char forward[4], backward[4];
        // 1.0f is 0x3F800000, in memory 00 00 80 3F, so the swapped float must hold 3F 80 00 00.
        float swapped = BigEndianFloat(value);
        std::memcpy(forward, &value, 4);
        std::memcpy(backward, &swapped, 4);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(backward[i], forward[3 - i]);
        EXPECT_EQ(std::bit_cast<uint32_t>(BigEndianFloat(swapped)), std::bit_cast<uint32_t>(value));
    }
}

}  // namespace
