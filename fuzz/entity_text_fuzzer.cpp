// Fuzz target: the entity text of a compiled map's entdata lump. It is parsed, written back and
// parsed again; the second parse must give the same entities with the same pairs, because the
// compiler writes the text of every map it makes this way and readers parse it again. (A parse
// puts each pair at the front of its list and the writer follows the list, so the second parse
// holds every entity's pairs in reverse order.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/script.h"
#include "fuzz_support.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<Pairs> Snapshot() {
    std::vector<Pairs> all;
    for (int i = 0; i < compiled_map.num_entities; ++i) {
        Pairs pairs;
        for (const EntityPair* pair = compiled_map.entities[i].pairs; pair; pair = pair->next) {
            pairs.emplace_back(pair->key, pair->value);
        }
        all.push_back(std::move(pairs));
    }
    return all;
}

// What the text written from these entities parses as: only entities with pairs are written,
// and each one's pairs come back in reverse order.
std::vector<Pairs> AsWrittenAndParsed(std::vector<Pairs> all) {
    std::vector<Pairs> kept;
    for (Pairs& pairs : all) {
        if (!pairs.empty()) {
            kept.emplace_back(pairs.rbegin(), pairs.rend());
        }
    }
    return kept;
}

void ParseWriteParse(const uint8_t* data, size_t size) {
    size_t length = size < static_cast<size_t>(MAX_MAP_ENTDATA) ? size : MAX_MAP_ENTDATA;
    std::memcpy(compiled_map.entdata, data, length);
    compiled_map.entdata_size = static_cast<int>(length);
    ParseEntityText(compiled_map);
    for (int i = 0; i < compiled_map.num_entities; ++i) {
        // The lookups every stage makes.
        Vec3 origin;
        EntityVector(&compiled_map.entities[i], "origin", origin);
        EntityFloat(&compiled_map.entities[i], "angle");
        EntityValue(&compiled_map.entities[i], "classname");
    }
    std::vector<Pairs> expected = AsWrittenAndParsed(Snapshot());
    WriteEntityText(compiled_map);
    ParseEntityText(compiled_map);
    std::vector<Pairs> second = Snapshot();
    if (second != expected) {
        // A finding: the text written does not read back as what was parsed.
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input reaches the entity table, the entdata lump and the tokenizer.
    RunOneInput([&] { ParseWriteParse(data, size); },
                [] {
                    ResetEntities(compiled_map);
                    ResetScript();
                    std::memset(compiled_map.entdata, 0, sizeof compiled_map.entdata);
                    compiled_map.entdata_size = 0;
                });
    return 0;
}
