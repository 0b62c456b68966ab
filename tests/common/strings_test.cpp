/*
 * Tests the text helpers through tables of inputs and expected results, and the wildcard expansion
 * against real files in a scratch directory. The tokenizer hands its results back through globals:
 * each NextToken call returns the position to continue from and leaves the word in token_text,
 * while token_at_end tells that the text ran out. FindArgument likewise reads the global
 * argument_count and argument_list. Because of that shared state the fixtures reset it around each
 * test.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The reset afterwards matters as much as the one before: the FindArgument test points
// argument_list at an array on its own stack, which is gone once the test body returns.
struct StringsTest : testing::Test {
    void SetUp() override { ResetStrings(); }
    void TearDown() override { ResetStrings(); }
};

TEST_F(StringsTest, CompareNoCaseIsEqualityWithoutCase) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        int expected;
    };
    // The count n is an upper limit, so 99999 stands for "to the end of the strings"; the
    // terminator stops the comparison long before.
    const Case cases[] = {
        {"abc", "ABD", 2, 0},  // only two characters compared
        {"abc", "ABD", 3, -1},
        {"abc", "abcd", 99999, -1},
        {"abcd", "abc", 99999, -1},  // never an order: -1 both ways
        {"Tessera", "TESSERA", 7, 0},
        {"", "", 5, 0},
        {"a", "b", 0, 0},
        {"[", "{", 1, -1},        // only letters fold: '{' is not '[' in upper case
        {"\xe9", "\xc9", 1, -1},  // bytes above ASCII do not fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareNoCaseN(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
    EXPECT_EQ(CompareNoCase("abc", "abcd"), -1);
    EXPECT_EQ(CompareNoCase("MaPs", "maps"), 0);
}

TEST_F(StringsTest, CaseFoldingChangesOnlyAsciiLetters) {
    char text[] = "Wall_1 \xc4x{Z}";
    EXPECT_EQ(ToLowerInPlace(text), text);
    EXPECT_STREQ(text, "wall_1 \xc4x{z}");
    // Works on the text already lowered above, so every capital here, the W included, comes from
    // this call.
    EXPECT_STREQ(ToUpperInPlace(text), "WALL_1 \xc4X{Z}");
}

TEST_F(StringsTest, DuplicateStringMakesAnOwnedCopy) {
    const char* original = "textures/base1/floor";
    char* copy = DuplicateString(original);
    EXPECT_NE(copy, original);
    EXPECT_STREQ(copy, original);
    // The caller owns the copy and releases it with free, not delete.
    std::free(copy);
}

TEST_F(StringsTest, FindArgumentSearchesFromIndexOneWithoutCase) {
    EXPECT_EQ(FindArgument("-threads"), 0);  // no list recorded
    // The program name is spelled like the option on purpose: a search that began at index 0 would
    // return 0, the same value as "not found".
    char program[] = "-threads", option[] = "-Threads", value[] = "4";
    char* list[] = {program, option, value};
    argument_count = 3;
    argument_list = list;
    EXPECT_EQ(FindArgument("-threads"), 1);
    EXPECT_EQ(FindArgument("4"), 2);
    EXPECT_EQ(FindArgument("-verbose"), 0);
}

// Runs NextToken until it returns null. Each word is copied into the vector at once, because the
// next call writes to the same token_text. The end flag is cleared first, so a true at_end comes
// from this text and not from an earlier one.
std::vector<std::string> Tokens(const char* text, bool* at_end) {
    std::vector<std::string> tokens;
    token_at_end = 0;
    const char* position = text;
    while ((position = NextToken(position)) != nullptr)
        tokens.push_back(token_text);
    *at_end = token_at_end != 0;
    return tokens;
}

TEST_F(StringsTest, NextTokenSplitsWordsPunctuationQuotesAndComments) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"  \t// a comment line\n brush", {"brush"}},
        {"{a}", {"{", "a", "}"}},
        {"(x:y) 'z'", {"(", "x", ":", "y", ")", "'", "z", "'"}},
        {"\"two words\" next", {"two words", "next"}},
        {"\"\"", {""}},                                // an empty quoted token
        {"a//b c\"d", {"a//b", "c\"d"}},               // inside a word these are ordinary
        {"/single", {"/single"}},                      // one slash starts a word
        {"\x80\xffword\x90", {"word"}},                // high bytes count as white space
        {"word // trailing comment", {"word"}},        // a comment that ends the text
        {"\"no closing quote", {"no closing quote"}},  // ends with the text
        {"", {}},
    };
    for (const Case& c : cases) {
        bool at_end = false;
        EXPECT_EQ(Tokens(c.text, &at_end), c.tokens) << c.text;
        EXPECT_TRUE(at_end) << c.text;
    }
}

TEST_F(StringsTest, NextTokenWithoutTextLeavesTheEndFlagAlone) {
    token_at_end = 0;
    EXPECT_EQ(NextToken(nullptr), nullptr);
    EXPECT_EQ(token_at_end, 0);
    EXPECT_STREQ(token_text, "");
}

TEST_F(StringsTest, NextTokenRefusesTokensLongerThanItsBuffer) {
    // One character less than the buffer size is the longest token, which leaves room for the
    // terminator. The loop below then tries one character more, both as a bare word and in quotes.
    std::string longest(MAX_TOKEN_TEXT - 1, 'w');
    NextToken(longest.c_str());
    EXPECT_EQ(std::string(token_text), longest);
    for (const std::string& text :
         {std::string(MAX_TOKEN_TEXT, 'w'), "\"" + std::string(MAX_TOKEN_TEXT, 'q') + "\""})
        EXPECT_FATAL(NextToken(text.c_str()), "NextToken: token longer than 1023 characters");
}

TEST_F(StringsTest, ParseNumberReadsHexAndDecimal) {
    struct Case {
        const char* text;
        int expected;
    };
    // "0X1F" is read as decimal and stops at the X, giving 0. "$100000010" needs 33 bits; the low
    // 32 are 0x10, hence 16, and eight F digits set all 32 bits, hence -1.
    const Case cases[] = {
        {"$ff", 255},       {"0x10", 16},
        {"-12", -12},       {"0X1F", 0},  // only a lower-case x selects hex
        {"  42abc", 42},    {"$", 0},
        {"0xFFFFFFFF", -1}, {"$100000010", 16},  // wraps in 32 bits
        {"+7", 7},          {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.expected) << c.text;
    EXPECT_EQ(ParseHexNumber("7fFFffFF"), 0x7fffffff);
}

// The message quotes what follows the prefix, up to the end of the text: "0x1 2" is reported as "1
// 2".
TEST_F(StringsTest, BadHexDigitsAreFatalWithTheWholeText) {
    EXPECT_FATAL(ParseHexNumber("12g"), "Bad hex number: 12g");
    EXPECT_FATAL(ParseNumber("0x1 2"), "Bad hex number: 1 2");
    EXPECT_FATAL(ParseNumber("$-1"), "Bad hex number: -1");
}

// The files are created out of order, so a sorted result can't be an accident of creation order.
struct WildcardTest : StringsTest {
    ScratchDir dir;
    void SetUp() override {
        StringsTest::SetUp();
        for (const char* name : {"b.map", "a.map", "c.txt", "a1.map"})
            WriteTextFile(dir.File(name), "x");
    }
    // The list holds pointers into the by-value arguments, so those strings must outlive the call.
    // The result is copied into new strings before the list goes away. A list counts as unchanged
    // only if both the pointer and the count are the ones passed in.
    std::vector<std::string> Expand(std::vector<std::string> arguments, bool* unchanged) {
        std::vector<char*> list;
        for (std::string& argument : arguments)
            list.push_back(argument.data());
        int count = static_cast<int>(list.size());
        char** pointer = list.data();
        ExpandWildcardArguments(&count, &pointer);
        *unchanged = pointer == list.data() && count == static_cast<int>(list.size());
        return std::vector<std::string>(pointer, pointer + count);
    }
};

// "-v*" stays although it holds a star, since it is an option. "a.map" comes before "a1.map"
// because '.' sorts below '1'.
TEST_F(WildcardTest, PatternsBecomeTheMatchingFilesInOrder) {
    bool unchanged = true;
    std::string folder = dir.path() + "/";
    std::vector<std::string> result =
        Expand({"zonebsp", "-v*", folder + "*.map", "plain", folder + "?.txt"}, &unchanged);
    std::vector<std::string> expected = {
        "zonebsp",        "-v*",   folder + "a.map", folder + "a1.map",
        folder + "b.map", "plain", folder + "c.txt"};
    EXPECT_EQ(result, expected);
    EXPECT_FALSE(unchanged);
}

// The first pattern does match three files, yet it stays too: one pattern without matches keeps
// the whole list from being replaced.
TEST_F(WildcardTest, PatternWithoutMatchesLeavesTheListAsItWas) {
    bool unchanged = false;
    std::vector<std::string> arguments = {"zonebsp", dir.path() + "/*.map", dir.path() + "/*.none"};
    EXPECT_EQ(Expand(arguments, &unchanged), arguments);
    EXPECT_TRUE(unchanged);
}

TEST_F(WildcardTest, MoreMatchesThanTheListHoldsAreRefused) {
    ScratchDir many;
    // The <= makes one file more than the limit, 1025 for the 1024 in the message.
    for (int i = 0; i <= MAX_EXPANDED_ARGUMENTS; i++)
        WriteTextFile(many.File("f" + std::to_string(i)), "");
    bool unchanged = false;
    EXPECT_FATAL(Expand({many.path() + "/f*"}, &unchanged),
                 "ExpandWildcardArguments: more than 1024 arguments");
}

}  // namespace
