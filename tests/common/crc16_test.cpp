#include "common/crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint16_t CrcOf(const std::string& bytes) {
    uint16_t crc;
    Crc16Init(crc);
    for (char c : bytes)
        Crc16Update(crc, static_cast<uint8_t>(c));
    return Crc16Value(crc);
}

TEST(Crc16, MatchesPublishedCheckValues) {
    struct Case {
        std::string bytes;
        uint16_t expected;
    };
    const Case cases[] = {
        {"123456789", 0x29B1},           // the published check value
        {"", 0xFFFF},                    // the start value, no final XOR
        {std::string(1, '\0'), 0xE1F0},  // a zero byte still moves the register
        {"A", 0xB915},
        {std::string(4, '\xff'), 0x1D0F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrcOf(c.bytes), c.expected) << '"' << c.bytes << '"';
}

}  // namespace
