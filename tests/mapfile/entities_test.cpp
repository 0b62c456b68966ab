// Entity text in and out, key lookups and updates, and the limits of both.
#include "mapfile/entities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/script.h"
#include "common/strings.h"
#include "mapfile/bspfile.h"
#include "support/test_support.h"

namespace {

// Runs entity text through a map record of its own and checks the pairs, the written text and the
// fatal messages. Parse fills the entdata lump and builds the entities, Written turns the entities
// back into lump text and returns it, and a test may change pairs in between. New pairs go to the
// front of an entity's list, so one pass through Parse and Written reverses the pairs within each
// entity, and many expected strings depend on that. ResetAll separates the cases of a test and
// also runs as teardown.
class EntitiesTest : public ::testing::Test {
protected:
    void TearDown() override { ResetAll(); }

    // Frees the pairs and empties the tables and the script between the cases of one test.
    void ResetAll() {
        ResetEntities(map);
        ResetScript();
        ResetBspTables(map);
    }

    // The record holds its tables and the entity text inline, so it lives on the heap. Members are
    // initialised in declaration order, so owned_map must stay above the reference that is bound
    // to it.
    std::unique_ptr<CompiledMap> owned_map = std::make_unique<CompiledMap>();
    CompiledMap& map = *owned_map;

    // Puts the text into the entdata lump as a load leaves it (with its terminating zero) and
    // parses it.
    void Parse(const std::string& text) {
        // The terminating zero is counted too. A failed ASSERT returns from this helper only, not
        // from the calling test, and it compiles here because the helper returns void.
        ASSERT_LT(text.size() + 1, static_cast<size_t>(MAX_MAP_ENTDATA));
        std::memcpy(map.entdata, text.c_str(), text.size() + 1);
        map.entdata_size = static_cast<int>(text.size()) + 1;
        ParseEntityText(map);
    }

    // The entity text WriteEntityText leaves in the lump, checked against entdata_size.
    std::string Written() {
        WriteEntityText(map);
        EXPECT_GE(map.entdata_size, 1);
        // The string is built from the recorded size without the final zero, so a zero byte inside
        // the text or a wrong size shows up in the caller's comparison.
        std::string text(map.entdata, static_cast<size_t>(map.entdata_size - 1));
        EXPECT_EQ(map.entdata[map.entdata_size - 1], '\0');
        return text;
    }
};

// entity_count is the count after parsing and written is the exact lump text after writing. The
// two can disagree, because an entity without pairs is counted but not written.
struct RoundTripCase {
    const char* name;
    const char* input;
    int entity_count;
    const char* written;
};

TEST_F(EntitiesTest, ParseAndWriteBack) {
    // Quotes are optional around a single word on input but are present on each written key and
    // value. Trimming affects only the end of a text: a value of three blanks becomes empty, while
    // leading and inner blanks stay.
    const RoundTripCase cases[] = {
        {"empty text", "", 0, ""},
        {"blanks only", " \n\t \n", 0, ""},
        {"one pair", "{ \"classname\" \"worldspawn\" }", 1, "{\n\"classname\" \"worldspawn\"\n}\n"},
        {"unquoted pair", "{ classname worldspawn }", 1, "{\n\"classname\" \"worldspawn\"\n}\n"},
        {"pairs come back reversed", "{\n\"a\" \"1\"\n\"b\" \"2\"\n\"c\" \"3\"\n}\n", 1,
         "{\n\"c\" \"3\"\n\"b\" \"2\"\n\"a\" \"1\"\n}\n"},
        {"quoted texts keep inner spaces", "{ \"message\" \"two  words\" \"my key\" x }", 1,
         "{\n\"my key\" \"x\"\n\"message\" \"two  words\"\n}\n"},
        {"empty entity counted but not written", "{ \"a\" \"1\" }\n{ }\n{ \"b\" \"2\" }", 3,
         "{\n\"a\" \"1\"\n}\n{\n\"b\" \"2\"\n}\n"},
        {"trailing blanks cut, blanks-only value empty", "{ \"msg\" \"hello  \t\" \"k\" \"   \" }",
         1, "{\n\"k\" \"\"\n\"msg\" \"hello\"\n}\n"},
        {"trailing high bytes cut like blanks", "{ \"k\" \"ab\xC0\xFF\" }", 1,
         "{\n\"k\" \"ab\"\n}\n"},
        {"leading blanks kept", "{ \"k\" \"  v\" }", 1, "{\n\"k\" \"  v\"\n}\n"},
        {"empty value", "{ \"k\" \"\" }", 1, "{\n\"k\" \"\"\n}\n"},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAll();
        Parse(c.input);
        EXPECT_EQ(map.num_entities, c.entity_count);
        std::string written = Written();
        EXPECT_EQ(written, c.written);
        // The size includes the terminating zero, so even a map without entities leaves a lump of
        // one byte.
        EXPECT_EQ(map.entdata_size, static_cast<int>(std::strlen(c.written)) + 1);
    }
}

// The first entity has two pairs, so its first written form starts with message and the second
// with classname. The entity with one pair reads the same in both rounds.
TEST_F(EntitiesTest, WrittenTextParsesBackToTheSameEntities) {
    Parse("{ \"classname\" \"worldspawn\" \"message\" \"a b\" }\n{ \"classname\" \"light\" }");
    std::string first = Written();
    ParseEntityText(map);  // the lump now holds the written text
    EXPECT_EQ(map.num_entities, 2);
    std::string second = Written();
    // The second round reverses the pairs once more: back to the order of the original text.
    EXPECT_EQ(second,
              "{\n\"classname\" \"worldspawn\"\n\"message\" \"a b\"\n}\n"
              "{\n\"classname\" \"light\"\n}\n");
    EXPECT_NE(first, second);
}

// There is no ResetAll between the calls to Parse, so each parse itself has to drop the earlier
// pairs and start the count again. In the second half two entities shrink to one, and the old
// second entity must not be written.
TEST_F(EntitiesTest, ParsingAgainGivesTheSameEntitiesNotAccumulatedPairs) {
    const std::string text = "{ \"a\" \"1\" \"b\" \"2\" }";
    Parse(text);
    std::string once = Written();
    Parse(text);
    EXPECT_EQ(map.num_entities, 1);
    EXPECT_EQ(Written(), once);

    Parse("{ \"x\" \"1\" }\n{ \"y\" \"2\" }");
    Parse("{ \"z\" \"3\" }");
    EXPECT_EQ(map.num_entities, 1);
    EXPECT_EQ(Written(), "{\n\"z\" \"3\"\n}\n");
}

// Both records are filled before either is written, so pairs or counts shared between them would
// appear in the wrong text.
TEST_F(EntitiesTest, TwoRecordsParseAndWriteTheirOwnEntities) {
    auto other = std::make_unique<CompiledMap>();
    Parse("{ \"a\" \"1\" }\n{ \"b\" \"2\" }");
    const char other_text[] = "{ \"c\" \"3\" }";
    std::memcpy(other->entdata, other_text, sizeof other_text);
    // sizeof of the character array already includes the terminating zero, which is how
    // entdata_size counts.
    other->entdata_size = sizeof other_text;
    ParseEntityText(*other);
    EXPECT_EQ(map.num_entities, 2);
    EXPECT_EQ(other->num_entities, 1);

    WriteEntityText(*other);
    EXPECT_EQ(std::string(other->entdata), "{\n\"c\" \"3\"\n}\n");
    EXPECT_EQ(Written(), "{\n\"a\" \"1\"\n}\n{\n\"b\" \"2\"\n}\n");
    // TearDown resets only the fixture's record, so the pairs of this one have to be freed here,
    // before its unique_ptr releases the tables.
    ResetEntities(*other);
}

// The input and message are std::string because some cases are put together from repeated
// characters at run time.
struct ParseErrorCase {
    const char* name;
    std::string input;
    std::string message;
};

TEST_F(EntitiesTest, MalformedTextIsFatal) {
    const ParseErrorCase cases[] = {
        {"value on the next line", "{\n\"classname\" \"worldspawn\"\n\"key\"\n\"value\"\n}\n",
         "Entity 0: Line 3 is incomplete: the key \"key\" has no value"},
        {"no opening brace", "\"classname\" \"worldspawn\"",
         "Entity 0, line 1: ParseEntity: { not found"},
        {"a quoted closing brace closes the entity", "{ \"k\" \"v\" \"}\" }",
         "Entity 1, line 1: ParseEntity: { not found"},
        {"text ends inside an entity", "{ \"a\" \"b\"",
         "Entity 0, line 1: ParseEntity: EOF without closing brace"},
        {"text ends inside the second entity", "{\n}\n{\n\"a\" \"b\"\n",
         "Entity 1, line 3: ParseEntity: EOF without closing brace"},
        {"key without value takes the brace as value", "{ \"a\" }",
         "Entity 0, line 1: ParseEntity: EOF without closing brace"},
        {"key of 31 characters", "{\n\"" + std::string(31, 'k') + "\" \"v\" }",
         "Entity 0, line 2: ParseEpar: token too long (key \"" + std::string(30, 'k') +
             "...\" is longer than 30 characters)"},
        {"value of 1023 characters", "{ \"k\" \"" + std::string(1023, 'v') + "\" }",
         "Entity 0, line 1: ParseEpar: token too long (the value of \"k\" is longer than 1022 "
         "characters)"},
    };
    for (const ParseErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty script and empty tables, whatever the case before it left
        // behind.
        ResetAll();
        EXPECT_FATAL(Parse(c.input), c.message);
    }
}

// These lengths are the last accepted ones, 30 for a key and 1022 for a value. The cases above
// with 31 and 1023 characters are the first refused.
TEST_F(EntitiesTest, LongestKeyAndValueParse) {
    const std::string key(MAX_ENTITY_KEY, 'k');
    const std::string value(MAX_ENTITY_VALUE, 'v');
    Parse("{ \"" + key + "\" \"" + value + "\" }");
    ASSERT_EQ(map.num_entities, 1);
    EXPECT_EQ(EntityValue(&map.entities[0], key.c_str()), value);
    EXPECT_EQ(Written(), "{\n\"" + key + "\" \"" + value + "\"\n}\n");
}

// Empty entities still take a slot each. At 4 bytes apiece, 2048 of them need only 8192 bytes of
// text, so the entity limit is reached long before the lump is full.
TEST_F(EntitiesTest, EntityTableHoldsExactlyItsCapacity) {
    std::string text;
    for (int i = 0; i < MAX_MAP_ENTITIES; i++)
        text += "{ }\n";
    Parse(text);
    EXPECT_EQ(map.num_entities, MAX_MAP_ENTITIES);
    EXPECT_FATAL(Parse(text + "{ }\n"),
                 "num_entities == MAX_MAP_ENTITIES: the map needs more than 2048 entities");
}

// Keys match whole and with case, so neither ClassName nor class finds classname. A key that is
// not there gives an empty string, not a null pointer, and callers can use the result without a
// check.
TEST_F(EntitiesTest, EntityValueFindsTheFirstExactKey) {
    Parse("{ \"k\" \"old\" \"classname\" \"light\" \"k\" \"new\" }");
    const Entity* entity = &map.entities[0];
    EXPECT_STREQ(EntityValue(entity, "classname"), "light");
    EXPECT_STREQ(EntityValue(entity, "k"), "new");  // the later pair is first in the list
    EXPECT_STREQ(EntityValue(entity, "ClassName"), "");
    EXPECT_STREQ(EntityValue(entity, "class"), "");
    ASSERT_NE(EntityValue(entity, "missing"), nullptr);
    EXPECT_STREQ(EntityValue(entity, "missing"), "");
    EXPECT_STREQ(EntityValue(&map.entities[1], "classname"),
                 "");  // a record without pairs
}

// A new key goes to the front, as in parsing, while a known key keeps its place in the list and
// only its value changes.
TEST_F(EntitiesTest, SetEntityValueAddsInFrontAndReplacesInPlace) {
    Parse("{ \"a\" \"b\" }");
    SetEntityValue(&map.entities[0], "c", "d");
    EXPECT_EQ(Written(), "{\n\"c\" \"d\"\n\"a\" \"b\"\n}\n");

    ResetAll();
    Parse("{ \"a\" \"1\" \"b\" \"2\" \"c\" \"3\" }");
    SetEntityValue(&map.entities[0], "b", "changed");
    EXPECT_EQ(Written(), "{\n\"c\" \"3\"\n\"b\" \"changed\"\n\"a\" \"1\"\n}\n");

    // With a repeated key only the first pair in list order changes.
    ResetAll();
    // Parsing leaves the list as 2, 1. The update replaces the 2 at the front, and the older 1
    // stays behind it.
    Parse("{ \"k\" \"1\" \"k\" \"2\" }");
    SetEntityValue(&map.entities[0], "k", "3");
    EXPECT_EQ(Written(), "{\n\"k\" \"3\"\n\"k\" \"1\"\n}\n");
}

// The new value is the very pointer that EntityValue returned for the same key, so an update must
// not release the old text before it has copied the new one.
TEST_F(EntitiesTest, SetEntityValueAcceptsItsOwnCurrentValue) {
    Parse("{ \"origin\" \"1 2 3\" }");
    SetEntityValue(&map.entities[0], "origin", EntityValue(&map.entities[0], "origin"));
    EXPECT_STREQ(EntityValue(&map.entities[0], "origin"), "1 2 3");
}

TEST_F(EntitiesTest, SetEntityValueWorksOnAFreshRecord) {
    // SetEntityValue receives only the entity and cannot raise the map's count. Without this line
    // the pair would be found by EntityValue but not written.
    map.num_entities = 1;
    SetEntityValue(&map.entities[0], "classname", "worldspawn");
    EXPECT_STREQ(EntityValue(&map.entities[0], "classname"), "worldspawn");
    EXPECT_EQ(Written(), "{\n\"classname\" \"worldspawn\"\n}\n");
}

// The limits match those of the parser, so a value set by code can be written and then parsed
// again. One character more in either the key or the value is fatal.
TEST_F(EntitiesTest, SetEntityValueKeepsToTheLimitsOfParsedText) {
    map.num_entities = 1;
    Entity* entity = &map.entities[0];
    const std::string key(MAX_ENTITY_KEY, 'k');
    const std::string value(MAX_ENTITY_VALUE, 'v');
    SetEntityValue(entity, key.c_str(), value.c_str());
    EXPECT_EQ(EntityValue(entity, key.c_str()), value);

    const std::string long_key(MAX_ENTITY_KEY + 1, 'k');
    EXPECT_FATAL(SetEntityValue(entity, long_key.c_str(), "v"),
                 "SetEntityValue: key \"" + key + "...\" longer than 30 characters");
    const std::string long_value(MAX_ENTITY_VALUE + 1, 'v');
    EXPECT_FATAL(SetEntityValue(entity, "message", long_value.c_str()),
                 "SetEntityValue: value of \"message\" longer than 1022 characters");
    // A refused update leaves the entity as it was.
    EXPECT_STREQ(EntityValue(entity, "message"), "");
    EXPECT_EQ(EntityValue(entity, key.c_str()), value);

    // What it accepted is written and reads back unchanged.
    const std::string written = Written();
    // ResetEntities is used instead of ResetAll because the text just written must stay in the
    // lump for the next line to parse. The entity has a single pair, so reversal cannot change the
    // second output.
    ResetEntities(map);
    ParseEntityText(map);
    ASSERT_EQ(map.num_entities, 1);
    EXPECT_EQ(EntityValue(&map.entities[0], key.c_str()), value);
    EXPECT_EQ(Written(), written);
}

TEST_F(EntitiesTest, WriteRefusesAPairTooLongForItsBuffers) {
    // Only a pair made without SetEntityValue can be this long.
    map.num_entities = 1;
    // ResetEntities in TearDown releases this pair, so it has to be allocated the way other pairs
    // are: the node with new, its texts with DuplicateString.
    EntityPair* pair = new EntityPair{};
    pair->key = DuplicateString("message");
    pair->value = DuplicateString(std::string(1500, 'x').c_str());
    map.entities[0].pairs = pair;
    EXPECT_FATAL(WriteEntityText(map),
                 "WriteEntityText: entity 0: key or value longer than 1023 characters");

    // A key and a value that each fit their copy but not the formatted line together.
    std::free(pair->key);
    std::free(pair->value);
    // Each text is exactly at the 1023 limit. With four quotes, a space and a newline the line
    // would take 2052 characters, more than the 2047 allowed.
    pair->key = DuplicateString(std::string(1023, 'k').c_str());
    pair->value = DuplicateString(std::string(1023, 'v').c_str());
    EXPECT_FATAL(WriteEntityText(map),
                 "WriteEntityText: entity 0: pair longer than 2047 characters");
}

// Fills entities with one pair "k" each so that the written text (without its zero) is exactly
// text_length bytes. Each entity is 11 bytes plus its value.
void FillEntitiesForTextLength(CompiledMap& map, int text_length) {
    // The fixed bytes are the opening brace and its newline (2), the quoted key, space, value
    // quotes and newline (7), and the closing brace with its newline (2).
    const int per_entity_overhead = 11;
    const int value_length = 1000;
    int index = 0;
    int remaining = text_length;
    while (remaining > 0) {
        int value = remaining - per_entity_overhead;
        // A last value may be up to 1011 long, so that no rest too short for an entity is left
        // over. With 1016 bytes remaining, a value of 1000 would leave 5, less than the 11 an
        // entity needs; a value of 1005 ends exactly.
        if (value > value_length + per_entity_overhead)
            value = value_length;
        ASSERT_GE(value, 0);
        SetEntityValue(&map.entities[index], "k",
                       std::string(static_cast<size_t>(value), 'v').c_str());
        remaining -= per_entity_overhead + value;
        index++;
    }
    // The count is set last, since the loop fills the entities directly. For 262143 bytes it is
    // 260: 259 entities of 1011 bytes and one of 294.
    map.num_entities = index;
}

// The text takes 262143 bytes and its zero the last one. The final check reads the three bytes
// before that zero, to show that the last entity was closed completely.
TEST_F(EntitiesTest, EntityTextFillsTheLumpExactly) {
    FillEntitiesForTextLength(map, MAX_MAP_ENTDATA - 1);
    WriteEntityText(map);
    EXPECT_EQ(map.entdata_size, MAX_MAP_ENTDATA);
    EXPECT_EQ(map.entdata[MAX_MAP_ENTDATA - 1], '\0');
    EXPECT_EQ(std::strlen(map.entdata), static_cast<size_t>(MAX_MAP_ENTDATA - 1));
    EXPECT_EQ(std::string(map.entdata + MAX_MAP_ENTDATA - 4, 3), "\n}\n");
}

// The text alone now fills the lump, which leaves no room for the terminating zero.
TEST_F(EntitiesTest, OneByteMoreThanTheLumpIsFatal) {
    FillEntitiesForTextLength(map, MAX_MAP_ENTDATA);
    EXPECT_FATAL(WriteEntityText(map),
                 "Entity text too long: the map needs more than 262144 bytes of entity text");
}

TEST_F(EntitiesTest, EntityFloatReadsLikeTheStandardConversion) {
    struct Case {
        const char* value;
        float expected;
    };
    const Case cases[] = {
        {"1.5", 1.5f}, {"  -2.25xyz", -2.25f}, {"", 0.0f},   {"abc", 0.0f},
        {"0.1", 0.1f}, {"1e3", 1000.0f},       {"+7", 7.0f}, {"16 32 48", 16.0f},
    };
    map.num_entities = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SetEntityValue(&map.entities[0], "k", c.value);
        EXPECT_EQ(EntityFloat(&map.entities[0], "k"), c.expected);
    }
    EXPECT_EQ(EntityFloat(&map.entities[0], "missing"), 0.0f);
}

TEST_F(EntitiesTest, EntityVectorReadsThreeComponents) {
    struct Case {
        const char* value;
        Vec3 expected;
    };
    const Case cases[] = {
        {"1 2 3", {1.0f, 2.0f, 3.0f}},         {"1 2", {1.0f, 2.0f, 0.0f}},
        {"-16 24.5 8", {-16.0f, 24.5f, 8.0f}}, {"0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
        {"5 x 7", {5.0f, 0.0f, 0.0f}},         {"", {0.0f, 0.0f, 0.0f}},
        {"  4   5   6  ", {4.0f, 5.0f, 6.0f}},
    };
    map.num_entities = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SetEntityValue(&map.entities[0], "origin", c.value);
        // Starting from 9 exposes a component that was left untouched: missing ones must be set to
        // 0. In "5 x 7" reading stops at the x, so the 7 is not moved up into the second
        // component.
        Vec3 out{9.0f, 9.0f, 9.0f};
        EntityVector(&map.entities[0], "origin", out);
        EXPECT_EQ(out, c.expected);
    }
    Vec3 out{9.0f, 9.0f, 9.0f};
    EntityVector(&map.entities[0], "missing", out);
    EXPECT_EQ(out, vec3_zero);
}

TEST_F(EntitiesTest, TrimTrailingSpaceCutsEveryLowAndHighByteAtTheEnd) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case
        cases[] =
            {
                {"abc  ", "abc"}, {"   ", ""},  {"a\tb\r\n", "a\tb"}, {"ab\x80\xFF", "ab"},
                {"", ""},         {" x", " x"}, {"x\x01", "x"},       {"a b", "a b"},
                {"\xC3\xA9", ""},  // a trailing two-byte letter goes too: both bytes are "blanks"
            };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Trimming works in place, so each literal is first copied into a writable buffer.
        char text[32];
        std::snprintf(text, sizeof(text), "%s", c.input);
        TrimTrailingSpace(text);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST_F(EntitiesTest, DumpEntityPrintsTheRecordAndItsPairsInListOrder) {
    Parse("{ \"classname\" \"light\" \"origin\" \"0 0 8\" }");
    StdoutCapture capture;
    capture.Start();
    DumpEntity(&map.entities[0]);
    std::string printed = capture.Finish();
    char header[64];
    // The expected address is formatted with the same %p conversion, because its printed form
    // differs between platforms.
    std::snprintf(header, sizeof(header), "------- entity %p -------\n",
                  static_cast<const void*>(&map.entities[0]));
    EXPECT_EQ(printed, std::string(header) + "origin = 0 0 8\nclassname = light\n");
}

}  // namespace
