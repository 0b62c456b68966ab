// Model numbers of brush entities and styles of switchable lights.
#include "emit/entity_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "support/test_support.h"

namespace {

// Checks how entities of the global compiled_map get their "model" and "style" keys. A test
// describes its entities as EntitySpec rows, Load appends them to the map, and the functions under
// test then run over the whole map. Results are read back by entity index, so the order of the
// rows decides what each expectation refers to. Index 0 is the world, which gets neither key. The
// derived fixture fills the map up to the limit of switched light names.
struct EntitySpec {
    const char* classname;
    const char* targetname;  // null: no key
    int brush_count;
};

class EntityKeysTest : public ::testing::Test {
protected:
    // The map is global, so it is reset on both sides: before, to drop what another test left, and
    // after, so these entities don't reach the next one.
    void SetUp() override { ResetEntities(compiled_map); }
    void TearDown() override { ResetEntities(compiled_map); }

    // Appends at num_entities, so a row's position is its entity index only on an empty map;
    // further calls continue the numbering, which LoadDistinctLights relies on.
    static void Load(const std::vector<EntitySpec>& specs) {
        for (const EntitySpec& entry : specs) {
            Entity* entity = &compiled_map.entities[compiled_map.num_entities++];
            SetEntityValue(entity, "classname", entry.classname);
            // Null leaves the key out, while "" still sets an empty one, so tests can tell the two
            // cases apart.
            if (entry.targetname)
                SetEntityValue(entity, "targetname", entry.targetname);
            entity->brush_count = entry.brush_count;
        }
    }

    // A key that isn't there reads as "", which is how the tests check that nothing was assigned.
    static std::string Value(int entity, const char* key) {
        return EntityValue(&compiled_map.entities[entity], key);
    }

    // Keys of the entity in list order.
    static std::vector<std::string> Keys(int entity) {
        std::vector<std::string> keys;
        for (const EntityPair* pair = compiled_map.entities[entity].pairs; pair;
             pair = pair->next) {
            keys.push_back(pair->key);
        }
        return keys;
    }
};

TEST_F(EntityKeysTest, MixedMapGetsModelsAndSharedStyles) {
    Load({{"worldspawn", nullptr, 5},
          {"light", "door1", 0},
          {"func_wall", nullptr, 2},
          {"light", "door1", 0},
          {"light", nullptr, 0},
          {"lightflare", "door2", 0}});
    SetEntityValue(&compiled_map.entities[4], "style", "5");
    AssignModelNumbers(compiled_map);
    AssignLightStyles(compiled_map);

    EXPECT_EQ(Value(0, "model"), "");  // the world never gets one
    EXPECT_EQ(Value(2, "model"), "*1");
    EXPECT_EQ(Value(1, "style"), "32");
    EXPECT_EQ(Value(3, "style"), "32");
    EXPECT_EQ(Value(4, "style"), "5");  // untargeted light keeps what it had
    EXPECT_EQ(Value(5, "style"), "33");
    EXPECT_EQ(Value(2, "style"), "");
    for (int i : {1, 3, 4, 5})
        EXPECT_EQ(Value(i, "model"), "") << "entity " << i;
}

TEST_F(EntityKeysTest, OnlyEntitiesWithBrushesUseUpModelNumbers) {
    Load({{"worldspawn", nullptr, 3},
          {"info_player_start", nullptr, 0},
          {"func_door", nullptr, 2},
          {"light", nullptr, 0},
          {"func_button", nullptr, 1},
          {"func_wall", nullptr, 7}});
    AssignModelNumbers(compiled_map);
    // The brush counts are 3, 0, 2, 0, 1, 7. The number goes up by one per entity with brushes,
    // not per brush, and the world's 3 brushes use up none.
    const char* expected[] = {"", "", "*1", "", "*2", "*3"};
    for (int i = 0; i < compiled_map.num_entities; i++)
        EXPECT_EQ(Value(i, "model"), expected[i]) << i;
}

TEST_F(EntityKeysTest, ExistingModelKeyIsReplacedInItsPlace) {
    Load({{"worldspawn", nullptr, 1}, {"func_door", nullptr, 1}});
    SetEntityValue(&compiled_map.entities[1], "model", "*99");
    SetEntityValue(&compiled_map.entities[1], "speed", "100");
    // Taken once "model" exists, so the later comparison fails if the key is moved, or added a
    // second time.
    std::vector<std::string> before = Keys(1);
    AssignModelNumbers(compiled_map);
    EXPECT_EQ(Value(1, "model"), "*1");
    EXPECT_EQ(Keys(1), before);
}

TEST_F(EntityKeysTest, LightClassIsTheFirstFiveLettersInAnyCase) {
    struct Case {
        const char* classname;
        bool is_light;
    };
    const Case cases[] = {
        {"light", true},          {"LIGHT_SPOT", true}, {"Light", true}, {"lightflare", true},
        {"lightning_bolt", true}, {"spotlight", false}, {"ligh", false}, {"", false},
        {"func_light", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classname);
        // SetUp runs once per test, not per case; without this reset, Value(1) would keep reading
        // the first case's entity.
        ResetEntities(compiled_map);
        Load({{"worldspawn", nullptr, 0}, {c.classname, "t1", 0}});
        AssignLightStyles(compiled_map);
        EXPECT_EQ(Value(1, "style"), c.is_light ? "32" : "");
    }
}

TEST_F(EntityKeysTest, TargetNamesAreComparedExactly) {
    Load({{"worldspawn", nullptr, 0},
          {"light", "Door", 0},
          {"light", "door", 0},
          {"light", "door ", 0},  // a trailing blank set by code is part of the name
          {"light", "Door", 0},
          {"light", "", 0}});
    AssignLightStyles(compiled_map);
    EXPECT_EQ(Value(1, "style"), "32");
    EXPECT_EQ(Value(2, "style"), "33");
    EXPECT_EQ(Value(3, "style"), "34");
    EXPECT_EQ(Value(4, "style"), "32");
    EXPECT_EQ(Value(5, "style"), "");  // an empty target name counts as none
}

// Entity 0 has a light class, a target name and a brush, which would earn both keys at any other
// index.
TEST_F(EntityKeysTest, TheWorldIsNeverGivenAStyle) {
    Load({{"light", "t", 1}, {"light", "t", 0}});
    AssignLightStyles(compiled_map);
    AssignModelNumbers(compiled_map);
    EXPECT_EQ(Value(0, "style"), "");
    EXPECT_EQ(Value(0, "model"), "");
    EXPECT_EQ(Value(1, "style"), "32");
}

// The names are 71 characters long and differ only in the last, so a comparison cut off at 70 or
// fewer would give all three lights style 32.
TEST_F(EntityKeysTest, LongTargetNamesAreComparedWhole) {
    const std::string base(70, 'n');
    const std::string a = base + "a";
    const std::string b = base + "b";
    Load({{"worldspawn", nullptr, 0},
          {"light", a.c_str(), 0},
          {"light", b.c_str(), 0},
          {"light", a.c_str(), 0}});
    AssignLightStyles(compiled_map);
    EXPECT_EQ(Value(1, "style"), "32");
    EXPECT_EQ(Value(2, "style"), "33");
    EXPECT_EQ(Value(3, "style"), "32");
}

class SwitchedLightLimitTest : public EntityKeysTest {
protected:
    // The world and one light per distinct target name t0, t1, ...
    static void LoadDistinctLights(int names) {
        Load({{"worldspawn", nullptr, 0}});
        for (int i = 0; i < names; i++) {
            std::string name = "t" + std::to_string(i);
            Load({{"light", name.c_str(), 0}});
        }
    }
};

TEST_F(SwitchedLightLimitTest, ThirtyTwoNamesGetStyles32To63) {
    LoadDistinctLights(MAX_SWITCHED_LIGHTS);
    Load({{"light", "t0", 0}});  // a known name after the list is full is fine
    AssignLightStyles(compiled_map);
    for (int i = 0; i < MAX_SWITCHED_LIGHTS; i++) {
        // Light t0 is entity 1 and gets 32; t31 is entity 32 and gets 63.
        EXPECT_EQ(Value(1 + i, "style"), std::to_string(32 + i));
    }
    EXPECT_EQ(Value(compiled_map.num_entities - 1, "style"), "32");
}

TEST_F(SwitchedLightLimitTest, AThirtyThirdNameIsFatal) {
    // Names t0 to t31 fill the list, and t32 is the one that doesn't fit.
    LoadDistinctLights(MAX_SWITCHED_LIGHTS + 1);
    EXPECT_FATAL(
        AssignLightStyles(compiled_map),
        "stylenum == MAX_SWITCHED_LIGHTS: the map needs more than 32 switched light names");
}

TEST_F(SwitchedLightLimitTest, EachRunStartsANewList) {
    LoadDistinctLights(MAX_SWITCHED_LIGHTS);
    AssignLightStyles(compiled_map);
    // If the second run counted its 32 names on top of the first run's, it would hit the limit.
    // Entity 32 holds t31, hence 63 again.
    AssignLightStyles(compiled_map);
    EXPECT_EQ(Value(MAX_SWITCHED_LIGHTS, "style"), "63");
}

}  // namespace
