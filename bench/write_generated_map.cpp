// zone_mapgen: writes a generated benchmark map, for profiling the compiler on it by hand.
#include <cstdio>
#include <cstdlib>

#include "generated_map.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: zone_mapgen brushes output.map\n");
        return 1;
    }
    const GeneratedMap map = GenerateRoomGridMap(std::atoi(argv[1]));
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::printf("Error opening %s\n", argv[2]);
        return 1;
    }
    const bool written = std::fwrite(map.text.data(), 1, map.text.size(), f) == map.text.size();
    if (std::fclose(f) != 0 || !written) {
        std::printf("File write failure\n");
        return 1;
    }
    std::printf("%s: %i x %i rooms, %i brushes, %i entities\n", argv[2], map.columns, map.rows,
                map.brushes, map.entities);
    return 0;
}
