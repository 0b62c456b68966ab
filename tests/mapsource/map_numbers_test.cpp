// The fast reading of plain decimal numbers must give the C library's value, bit for bit.
#include "mapsource/map_numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Runs ReadPlainDecimal over tables of spellings: those it must accept are compared with
// std::strtod, those it must leave to another parser have to return false, and a last test checks
// that it stops at the length it is given.
TEST(MapNumbers, PlainDecimalsReadAsStrtodReadsThem) {
    const char* spellings[] = {
        "0",
        "-0",
        "16",
        "-3712",
        "007",
        "-007",
        "65536",
        "-65536",
        "0.1",
        "-0.25",
        ".5",
        "5.",
        "1e1",
        "2.5E-1",
        "-0.0",
        "1e-320",
        "0.1e-5",
        "12345.678901234567",
        "999999999999999",
        "-999999999999999",
        "1000000000000000",
        "9007199254740993",
        "123456789012345678901234567890",
        "1.00000000000000000001",
    };
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        // Starting from 1.0 shows a call that returns true without storing a value, since 0 is
        // among the expected results.
        double value = 1.0;
        ASSERT_TRUE(ReadPlainDecimal(spelling, std::strlen(spelling), value));
        // Compared as bits because == takes -0.0 and 0.0 as equal, which would hide a lost sign in
        // "-0".
        EXPECT_EQ(std::bit_cast<uint64_t>(value),
                  std::bit_cast<uint64_t>(std::strtod(spelling, nullptr)));
    }
}

TEST(MapNumbers, OtherSpellingsAreLeftToTheGeneralParse) {
    const char* spellings[] = {"",    "-",    "+16", "0x10", "1e999", "-1e999", "nan",
                               "inf", "1.5x", "12a", "--1",  " 1",    "1 ",     "1-"};
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        double value = 0.0;
        EXPECT_FALSE(ReadPlainDecimal(spelling, std::strlen(spelling), value));
    }
}

TEST(MapNumbers, OnlyTheGivenLengthIsRead) {
    double value = 0.0;
    // The length cuts the text: five characters of "-37129" are "-3712", and three of "2.5e" leave
    // out the unfinished exponent.
    ASSERT_TRUE(ReadPlainDecimal("-37129", 5, value));
    EXPECT_EQ(value, -3712.0);
    ASSERT_TRUE(ReadPlainDecimal("2.5e", 3, value));
    EXPECT_EQ(value, 2.5);
}

}  // namespace
