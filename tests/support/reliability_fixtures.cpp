// Map sources and file checks for the reliability tests.
#include "support/reliability_fixtures.h"

#include <filesystem>

#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

// Composes map sources around one room of 512 by 256 by 128 units, and reads a folder's files into
// memory for comparison. The sealed and the leaking room share these bounds, the player start and
// the optional pillar. Extra entities are appended after the player start, so the world stays the
// first entity.
constexpr IntPoint kRoomLow{-256, -128, 0};
constexpr IntPoint kRoomHigh{256, 128, 128};

std::string Pillar(bool pillar) {
    // The pillar stands on the floor and ends 32 units below the ceiling. Without it the empty
    // string adds nothing to the brushes.
    return pillar ? BoxBrush({96, -32, 0}, {160, 32, 96}) : "";
}

}  // namespace

std::string SealedRoomMap(const std::string& extra_entities, bool pillar) {
    return WorldText(RoomShellBrushes(kRoomLow, kRoomHigh) + Pillar(pillar)) +
           PointEntityText("info_player_start", {0, 0, 24}) + extra_entities;
}

// The +x wall is left out, which opens the room to the void. Floor and ceiling use the default
// texture here, unlike those of RoomShellBrushes.
std::string LeakingRoomMap(const std::string& extra_entities, bool pillar) {
    const int t = 16;
    const IntPoint lo = kRoomLow;
    const IntPoint hi = kRoomHigh;
    std::string brushes = BoxBrush({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, hi.y + t, lo.z}) +
                          BoxBrush({lo.x - t, lo.y - t, hi.z}, {hi.x + t, hi.y + t, hi.z + t}) +
                          BoxBrush({lo.x - t, lo.y - t, lo.z}, {lo.x, hi.y + t, hi.z}) +
                          BoxBrush({lo.x, lo.y - t, lo.z}, {hi.x, lo.y, hi.z}) +
                          BoxBrush({lo.x, hi.y, lo.z}, {hi.x, hi.y + t, hi.z}) + Pillar(pillar);
    return WorldText(brushes) + PointEntityText("info_player_start", {0, 0, 24}) + extra_entities;
}

std::string OverlongEntityText() {
    // 300 pairs of 1000 characters: more than the 262144 bytes of the entdata lump.
    std::string pairs = "\"classname\" \"info_notnull\"\n";
    std::string value(1000, 'x');
    for (int i = 0; i < 300; ++i) {
        pairs += "\"k" + std::to_string(i) + "\" \"" + value + "\"\n";
    }
    return EntityText(pairs);
}

std::string EntityAtTheVertexHashLimit() {
    return EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({4000, 0, 0}, {4096, 64, 64}));
}

// Subfolders are not entered. The map sorts by file name, so two results compare equal whatever
// order the directory was read in.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
        }
    }
    return files;
}
