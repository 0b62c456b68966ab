// zone_mapgen: writes a generated benchmark map, for profiling the compiler on it by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generated_map.h"

namespace {

void PrintUsage() {
    std::printf(
        "usage: zone_mapgen brushes output.map        (a grid of rooms)\n"
        "       zone_mapgen -dense boxes seed output.map  (a room full of random boxes)\n");
}

int WriteMap(const GeneratedMap& map, const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::printf("Error opening %s\n", path);
        return 1;
    }
    // The result is held so that the file is closed even after a short write. fclose comes first
    // in the test below for the same reason, and it also reports data that fails to reach the file
    // when the buffer is flushed.
    const bool written = std::fwrite(map.text.data(), 1, map.text.size(), f) == map.text.size();
    if (std::fclose(f) != 0 || !written) {
        std::printf("File write failure\n");
        return 1;
    }
    std::printf("%s: %i x %i rooms, %i brushes, %i entities\n", path, map.columns, map.rows,
                map.brushes, map.entities);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The dense form has five arguments counting the program name, so it must be tested before the
    // check for three. Text that is not a number reads as 0 in both forms.
    if (argc == 5 && std::strcmp(argv[1], "-dense") == 0) {
        const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
        return WriteMap(GenerateDenseRoomMap(std::atoi(argv[2]), seed), argv[4]);
    }
    if (argc != 3) {
        PrintUsage();
        return 1;
    }
    return WriteMap(GenerateRoomGridMap(std::atoi(argv[1])), argv[2]);
}
