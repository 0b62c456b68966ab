// Writes the seed corpora of the fuzz targets: small valid inputs of every format, made here
// (map sources from box brushes, compiled maps by compiling some of them, pictures through the
// savers or byte by byte, visibility rows through the coder). Run by "make fuzz-seeds":
//     fuzz_seed_generator <corpus folder>
// Each seed lands in <corpus folder>/<target>/seed_<name>; a seed that exists is overwritten.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/compile_settings.h"
#include "common/images.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "driver/compile.h"
#include "driver/reset_all.h"
#include "emit/entity_keys.h"
#include "fuzz_maps.h"
#include "fuzz_support.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_parser.h"
#include "mapsource/map_source.h"

namespace {

// Turns small hand-built inputs into corpus files, passing each one through WriteSeed, which puts
// it under the folder held here. The work runs once, in the order main gives: this folder is set
// first, then FuzzSetUp makes the scratch folder in which compiles and picture savers leave files
// to be read back as bytes. Map, compiled map and visibility seeds share the global map tables, so
// ResetAllState runs before each new use of them. Fatal errors throw, and nothing here catches
// them, so a seed that sets one off ends the whole run.
std::string corpus_root;

// Target folders are made on first use; create_directories accepts one that already exists. The
// untyped pointer lets text and byte vectors share this one writer.
void WriteSeed(const std::string& target, const std::string& name, const void* bytes, size_t size) {
    std::string folder = corpus_root + "/" + target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/seed_" + name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// The length comes from size(), so no terminating zero byte ends up in the seed.
void WriteSeed(const std::string& target, const std::string& name, const std::string& text) {
    WriteSeed(target, name, text.data(), text.size());
}

// istreambuf_iterator hands over raw bytes; istream_iterator would skip whitespace, which in
// binary data means lost bytes. A file that does not open gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// One key line of an entity, such as "angle" "90" with both quoted. Nothing is escaped, so neither
// part may contain a quote.
std::string Pair(const std::string& key, const std::string& value) {
    return "\"" + key + "\" \"" + value + "\"\n";
}

// The classname comes first, then the extra pairs, then the brushes. The parameters run the other
// way round, so a world with pairs but no brushes is World("", pairs).
std::string World(const std::string& brushes, const std::string& pairs = "") {
    return EntityBlock(Pair("classname", "worldspawn") + pairs, brushes);
}

std::string PointEntity(const std::string& classname, const std::string& origin,
                        const std::string& pairs = "") {
    return EntityBlock(Pair("classname", classname) + Pair("origin", origin) + pairs);
}

// The origin is 24 units above z = 0, the floor level of Room and of the other maps that use it.
std::string Start() {
    return PointEntity("info_player_start", "0 0 24");
}

// A sealed room 256 units wide around the origin, with a player start.
std::string Room(const std::string& inside = "", const std::string& texture = "stone") {
    // Returns brush text only; World makes an entity of it and callers append Start(). The walls
    // lie outside the open box, so the outer size is -144..144 in x and y and -16..144 in z.
    // Whatever inside holds lands in the same entity as the shell, which also lets the include
    // seed pass a "$include" line here.
    return RoomShellText({-128, -128, 0}, {128, 128, 128}, texture) + inside;
}

// The name serves twice, as the seed's name and as the base name of its scratch files, so it must
// be unique and fit for a file name. Set compile_to_seed only for a map that compiles without a
// fatal error, since CompileSeed runs outside RunOneInput and the throw would end the generator.
struct MapSeed {
    const char* name;
    std::string text;
    bool compile_to_seed;  // also compiled into a seed of the compiled map target
};

std::vector<MapSeed> MapSeeds() {
    std::string pillar = BoxBrushText({-16, -16, 0}, {16, 16, 64});
    // A diamond-shaped column: its vertical sides join (32,0), (0,32), (-32,0) and (0,-32), and it
    // stands from z = 0 to 64. The order of the three points decides which way a side faces: (p0 -
    // p1) x (p2 - p1) must point out of the brush. For the first side that is (0,0,64) x
    // (-32,-32,0) = (2048,-2048,0), away from the centre.
    std::string rotated =
        "{\n( 32 0 64 ) ( 32 0 0 ) ( 0 -32 0 ) stone 0 0 45 1 1\n"
        "( 0 32 64 ) ( 0 32 0 ) ( 32 0 0 ) stone 0 0 45 1 1\n"
        "( -32 0 64 ) ( -32 0 0 ) ( 0 32 0 ) stone 0 0 45 1 1\n"
        "( 0 -32 64 ) ( 0 -32 0 ) ( -32 0 0 ) stone 0 0 45 1 1\n"
        "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) stone 0 0 0 1 1\n"
        "( 0 0 64 ) ( 0 64 64 ) ( 64 0 64 ) stone 0 0 0 1 1\n}\n";
    // Some entries depend on small details. The leak map has a floor and three walls but no
    // ceiling and no wall on the +y side. The two-room map sets its own start because 0 0 24 would
    // lie inside the areaportal brush filling the doorway. In comments_and_triples some sides
    // carry three further numbers after the scales and others stop there, and the top side rises
    // 0.75 over 64 units. The duplicate-side brush has only the planes x = -64 (twice) and x = 64,
    // so nothing bounds it in y or z.
    return {
        {"sealed_room",
         World(Room(pillar)) + Start() + PointEntity("light", "0 0 100", Pair("light", "200")),
         true},
        {"leak",
         World(BoxBrushText({-144, -144, -16}, {144, 144, 0}) +
               BoxBrushText({-144, -144, 0}, {-128, 144, 128}) +
               BoxBrushText({128, -144, 0}, {144, 144, 128}) +
               BoxBrushText({-128, -144, 0}, {128, -128, 128})) +
             Start(),
         true},
        {"door_with_origin",
         World(Room()) + Start() +
             EntityBlock(Pair("classname", "func_door") + Pair("angle", "90"),
                         BoxBrushText({-8, -64, 0}, {8, 64, 96}) +
                             BoxBrushText({-8, -8, 0}, {8, 8, 16}, "origin")),
         true},
        {"group_and_detail",
         World(Room(BoxBrushText({32, 32, 0}, {64, 64, 32}, "detail"))) + Start() +
             EntityBlock(Pair("classname", "func_group"), pillar),
         true},
        {"liquids_and_glass",
         World(Room(BoxBrushText({-128, -128, 0}, {0, 0, 32}, "water") +
                    BoxBrushText({0, 0, 0}, {128, 128, 16}, "slime") +
                    BoxBrushText({-32, 64, 0}, {32, 72, 128}, "glass") +
                    BoxBrushText({64, -128, 0}, {128, -64, 8}, "lava"))) +
             Start(),
         true},
        {"clip_hint_skip",
         World(Room(BoxBrushText({-64, -64, 0}, {-32, -32, 128}, "clip") +
                    BoxBrushText({0, -128, 0}, {1, 128, 128}, "hint") +
                    BoxBrushText({32, 32, 0}, {48, 48, 32}, "skip"))) +
             Start(),
         true},
        {"animated_and_sky",
         World(RoomShellText({-128, -128, 0}, {128, 128, 128}, "sky") +
               BoxBrushText({-16, -16, 0}, {16, 16, 32}, "anim_a") +
               BoxBrushText({32, 32, 0}, {48, 48, 32}, "anim_self")) +
             Start(),
         true},
        {"two_rooms_areaportal",
         World(RoomShellText({-256, -128, 0}, {256, 128, 128}) +
               BoxBrushText({-8, -128, 0}, {8, -32, 128}) +
               BoxBrushText({-8, 32, 0}, {8, 128, 128}) +
               BoxBrushText({-8, -32, 96}, {8, 32, 128})) +
             EntityBlock(Pair("classname", "func_areaportal"),
                         BoxBrushText({-8, -32, 0}, {8, 32, 96}, "portal")) +
             PointEntity("info_player_start", "-128 0 24") +
             PointEntity("light", "128 0 64", Pair("targetname", "lamp1")) +
             PointEntity("light", "-128 0 64", Pair("targetname", "lamp2")),
         true},
        {"rotated_brush", World(Room(rotated)) + Start(), true},
        {"include",
         "// the pillar comes from another file\n" + World(Room("$include inc_brush.map\n")) +
             Start(),
         false},
        {"include_self", "$include inc_self.map\n", false},
        {"comments_and_triples",
         "# a comment\n; another\n/* a block\n comment */\n" +
             World("{\n( -64 0 64 ) ( -64 0 0 ) ( -64 64 0 ) stone 0 0 0 1 1 0 1 0\n"
                   "( 64 64 0 ) ( 64 0 0 ) ( 64 0 64 ) stone 16 8 90 0.5 2 1 0 0\n"
                   "( 64 -64 0 ) ( 0 -64 0 ) ( 0 -64 64 ) stone 0 0 0 1 1\n"
                   "( 0 64 64 ) ( 0 64 0 ) ( 64 64 0 ) stone 0 0 0 1 1\n"
                   "( 0 64 -16 ) ( 0 0 -16 ) ( 64 0 -16 ) stone 0 0 0 1 1 8 0 0\n"
                   "( 64 0 0.75 ) ( 0 0 0 ) ( 0 64 0 ) stone 0 0 0 1 1\n}\n"),
         false},
        {"empty_brush_and_duplicate_side",
         World("{\n}\n{\n( -64 0 64 ) ( -64 0 0 ) ( -64 64 0 ) stone 0 0 0 1 1\n"
               "( -64 0 64 ) ( -64 0 0 ) ( -64 64 0 ) stone 0 0 0 1 1\n"
               "( 64 64 0 ) ( 64 0 0 ) ( 64 0 64 ) stone 0 0 0 1 1\n}\n"),
         false},
        {"only_braces", "{}", false},
        {"point_entities_only", World("") + Start(), false},
    };
}

// Compiles a map source into the working folder and returns the compiled map's bytes.
std::vector<uint8_t> CompileSeed(const MapSeed& seed) {
    // Clears what the previous seed left in the map tables. It has to come before
    // SetMapInputFolders, because the reset also clears the two folders set there.
    ResetAllState();
    // BeginInput does this for the fuzz targets, but a compile here does not go through
    // RunOneInput.
    thread_count = 1;
    std::string path = ScratchPath(std::string(seed.name) + ".map");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // LoadMapFile opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << seed.text;
    SetMapInputFolders();
    // The name has no extension: the compiled map is read back below from this same path plus
    // ".bsp", so the two must keep matching.
    std::snprintf(source_name, sizeof source_name, "%s", ScratchPath(seed.name).c_str());
    LoadMapFile(path.c_str(), map_source, compiled_map, MapLoadOptionsFrom(compile_settings));
    // The same order as in the map_compile target: numbers and styles are assigned on the loaded
    // entities before the models are compiled.
    AssignModelNumbers(compiled_map);
    AssignLightStyles(compiled_map);
    CompileAllModels(map_source, compiled_map, compile_settings);
    return ReadBytes(ScratchPath(std::string(seed.name) + ".bsp"));
}

void WriteMapAndCompiledSeeds() {
    // Must come before the first CompileSeed, whose maps name these textures.
    WriteMapInputFiles();
    for (const MapSeed& seed : MapSeeds()) {
        WriteSeed("map_source", seed.name, seed.text);
        // The map_compile target returns at once for inputs above 4096 bytes, so a longer map text
        // would give it nothing to work on.
        WriteSeed("map_compile", seed.name, seed.text);
        if (seed.compile_to_seed) {
            std::vector<uint8_t> bytes = CompileSeed(seed);
            WriteSeed("compiled_map", seed.name, bytes.data(), bytes.size());
        }
    }
    // A compiled map of empty lumps: the header and the 256-byte block.
    ResetAllState();
    SaveBSPFile(compiled_map, ScratchPath("empty.bsp").c_str());
    std::vector<uint8_t> empty = ReadBytes(ScratchPath("empty.bsp"));
    WriteSeed("compiled_map", "empty_lumps", empty.data(), empty.size());
    ResetAllState();
}

// These texts are stored as written and never compiled here, so model references such as "*1" are
// put in by hand. They need no matching brushes.
void WriteEntityTextSeeds() {
    WriteSeed("entity_text", "world_and_start",
              World("", Pair("message", "a map") + Pair("sky", "unit1_")) + Start() +
                  PointEntity("light", "0 0 100", Pair("light", "300") + Pair("style", "32")));
    WriteSeed("entity_text", "models_and_targets",
              World("") +
                  EntityBlock(Pair("classname", "func_door") + Pair("model", "*1") +
                              Pair("targetname", "door1") + Pair("angle", "-1")) +
                  EntityBlock(Pair("classname", "trigger_once") + Pair("target", "door1") +
                              Pair("model", "*2")));
    // Covers a comment line, a tab between key and value, a number with an exponent (3e2) and a
    // value that ends in spaces.
    WriteSeed("entity_text", "comments_and_spacing",
              "// entity text\n{ \"classname\" \"worldspawn\"\n}\n{\n\"origin\"\t\"1.5 -2 3e2\"\n"
              "\"value\" \"trailing   \"\n}\n");
    WriteSeed("entity_text", "empty_entities", "{\n}\n{\n}\n");
}

std::vector<uint8_t> Palette() {
    std::vector<uint8_t> palette(IMAGE_PALETTE_BYTES);
    for (int i = 0; i < IMAGE_PALETTE_BYTES; ++i) {
        // The cast keeps the low byte, so the values wrap: i = 36 gives 252 and i = 37 gives 259 -
        // 256 = 3. A fixed formula makes every run write the same seeds.
        palette[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    }
    return palette;
}

std::vector<uint8_t> Pixels(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Pixels 0 to 3 come out as 197, 37, 74 and 52 (111 + 197 = 308, less 256). The first
        // pixel is 0xC5 in every picture, even 1 x 1; PCX reads bytes from 0xC0 up as run counts,
        // so a saver must code such a pixel as a run of one.
        pixels[i] = static_cast<uint8_t>(i * 37 + (i % 3 == 0 ? 0xC5 : 0));
    }
    return pixels;
}

// Works for both palette formats because their savers share one signature. Each picture is saved
// to the scratch folder and read back, so the seed is exactly what the saver writes.
void WriteIndexedSeeds(const char* target, const char* extension,
                       void (*save)(const char*, const uint8_t*, int, int, const uint8_t*)) {
    const int sizes[][2] = {{1, 1}, {3, 2}, {5, 4}, {16, 3}};
    std::vector<uint8_t> palette = Palette();
    for (const auto& size : sizes) {
        std::vector<uint8_t> pixels = Pixels(size[0], size[1]);
        std::string name = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        std::string path = ScratchPath(name + extension);
        save(path.c_str(), pixels.data(), size[0], size[1], palette.data());
        std::vector<uint8_t> bytes = ReadBytes(path);
        WriteSeed(target, name, bytes.data(), bytes.size());
    }
}

// Appends the low bytes of value, highest first, as IFF files store numbers: PutBig(out, 4, 2)
// adds 00 04. bytes may be 1 to 4, since a larger count would shift a 32-bit value by 32 or more.
// shift is signed so that the loop can end below zero.
void PutBig(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A packed LBM of 4 x 2 pixels with the byte-run code: a repeat run, a literal run and a no-op.
void WriteByteRunLbmSeed() {
    std::vector<uint8_t> bmhd;
    PutBig(bmhd, 4, 2);
    PutBig(bmhd, 2, 2);
    PutBig(bmhd, 0, 4);
    // Completes the 20-byte header after the 8 bytes above: 8 planes, no mask, compression 1
    // (byte-run), a pad byte, the transparent colour, the 1:1 aspect and the 4 x 2 page size.
    const uint8_t rest[] = {8, 0, 1, 0, 0, 0, 1, 1, 0, 4, 0, 2};
    bmhd.insert(bmhd.end(), std::begin(rest), std::end(rest));
    // A code read as a negative number n repeats the next byte 1 - n times: 0xFD is -3, giving
    // four 9s, and 0xFF is -1, giving two 4s. 128 does nothing, and a code of 1 copies the two
    // bytes after it.
    const uint8_t body[] = {0xFD, 9, 128, 1, 2, 3, 0xFF, 4, 4};  // row 1: 9 9 9 9; row 2: 2 3 4 4
    std::vector<uint8_t> palette = Palette();
    std::vector<uint8_t> file;
    file.insert(file.end(), {'F', 'O', 'R', 'M'});
    // A placeholder for the FORM length, which is known only when the file is complete and is
    // filled in at the end.
    PutBig(file, 0, 4);
    file.insert(file.end(), {'P', 'B', 'M', ' ', 'B', 'M', 'H', 'D'});
    PutBig(file, static_cast<uint32_t>(bmhd.size()), 4);
    file.insert(file.end(), bmhd.begin(), bmhd.end());
    file.insert(file.end(), {'C', 'M', 'A', 'P'});
    // 48 bytes are 16 colours of three bytes, enough for the pixel values used, which go no higher
    // than 9.
    PutBig(file, 48, 4);
    file.insert(file.end(), palette.begin(), palette.begin() + 48);
    file.insert(file.end(), {'B', 'O', 'D', 'Y'});
    PutBig(file, sizeof body, 4);
    file.insert(file.end(), std::begin(body), std::end(body));
    file.push_back(0);  // the odd chunk's pad byte
    // The FORM length leaves out its own 8-byte tag and length but counts the pad byte, while the
    // BODY length does not. Here the file has 114 bytes, so the value is 106, stored at offsets 4
    // to 7 as 00 00 00 6A.
    uint32_t form = static_cast<uint32_t>(file.size() - 8);
    for (int k = 0; k < 4; ++k) {
        file[static_cast<size_t>(4 + k)] = static_cast<uint8_t>(form >> (24 - 8 * k));
    }
    WriteSeed("lbm_image", "byte_run_4x2", file.data(), file.size());
}

// A PCX of 4 x 2 pixels whose rows use runs.
void WriteRunPcxSeed() {
    // Fields left at zero include xmin and ymin. The maxima below are inclusive, so xmax 3 means a
    // width of 3 - 0 + 1 = 4.
    std::vector<uint8_t> file(128, 0);
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    file[8] = 3;   // xmax
    file[10] = 1;  // ymax
    // One plane and four bytes per row, matching the width.
    file[65] = 1;
    file[66] = 4;
    // A byte with its top two bits set is a count in its low six bits: C4 11 gives four 0x11
    // pixels, and C2 C7 gives two of 0xC7. That value could not stand alone, as it would read as a
    // count itself. 01 and 02 are single pixels that finish the second row.
    const uint8_t rows[] = {0xC4, 0x11, 0xC2, 0xC7, 0x01, 0x02};
    file.insert(file.end(), std::begin(rows), std::end(rows));
    // The marker byte that announces the 256-colour palette at the end of the file.
    file.push_back(0x0C);
    std::vector<uint8_t> palette = Palette();
    file.insert(file.end(), palette.begin(), palette.end());
    WriteSeed("pcx_image", "runs_4x2", file.data(), file.size());
}

// Two-byte sizes are stored low byte first. The id text ("abc" for a length of 3) directly follows
// the 18 fixed bytes, and as no colour map is declared, callers append the pixel data right after
// it.
std::vector<uint8_t> TgaHeader(int type, int width, int height, int bits, int id_length) {
    std::vector<uint8_t> h(18, 0);
    h[0] = static_cast<uint8_t>(id_length);
    h[2] = static_cast<uint8_t>(type);
    h[12] = static_cast<uint8_t>(width);
    h[13] = static_cast<uint8_t>(width >> 8);
    h[14] = static_cast<uint8_t>(height);
    h[15] = static_cast<uint8_t>(height >> 8);
    h[16] = static_cast<uint8_t>(bits);
    for (int i = 0; i < id_length; ++i) {
        h.push_back(static_cast<uint8_t>('a' + i));
    }
    return h;
}

void WriteTgaSeeds() {
    for (int bits : {24, 32}) {
        std::vector<uint8_t> raw = TgaHeader(2, 3, 2, bits, 0);
        // Six pixels of bits / 8 bytes each: 18 bytes at 24 bits, 24 bytes at 32 bits.
        for (int i = 0; i < 6 * bits / 8; ++i) {
            raw.push_back(static_cast<uint8_t>(i * 29));
        }
        WriteSeed("tga_image", "raw_" + std::to_string(bits), raw.data(), raw.size());
    }
    // Run-length coded 4 x 2, 32 bits: a run packet of 3, a raw packet of 2, a run of 3.
    std::vector<uint8_t> rle = TgaHeader(10, 4, 2, 32, 3);
    // The high bit marks a run and the low seven bits hold the count less one, so 0x82 is a run of
    // 3 and 0x01 is two raw pixels. Rows are 4 pixels wide, so the raw packet starts with the last
    // pixel of the first row and continues into the second.
    const uint8_t packets[] = {0x82, 1,  2,  3,  4,    0x01, 5,  6,  7, 8,
                               9,    10, 11, 12, 0x82, 13,   14, 15, 16};
    rle.insert(rle.end(), std::begin(packets), std::end(packets));
    WriteSeed("tga_image", "run_length_32", rle.data(), rle.size());
    std::vector<uint8_t> rle24 = TgaHeader(10, 2, 2, 24, 0);
    // 0x83 is a run of 4, the whole 2 x 2 picture in one packet that crosses the row end. At 24
    // bits the repeated pixel has three bytes.
    const uint8_t packets24[] = {0x83, 9, 8, 7};
    rle24.insert(rle24.end(), std::begin(packets24), std::end(packets24));
    WriteSeed("tga_image", "run_length_24", rle24.data(), rle24.size());
}

// Cluster count (two bytes, halved) followed by a row: the fuzz target compresses it and also
// expands it as it is.
void WriteVisSeeds() {
    struct VisSeed {
        const char* name;
        int clusters;
        std::vector<uint8_t> row;
    };
    // A row holds one bit per cluster, rounded up to whole bytes: 20 clusters need 3, 4800 need
    // 600 and 64 need 8. Keep the row that long when changing a count. Counts must also be even,
    // because only half is stored. The 600 zeros are more than a one-byte count can hold.
    const VisSeed seeds[] = {
        {"twenty_clusters", 20, {0x00, 0x00, 0x05}},
        {"long_zero_run", 4800, std::vector<uint8_t>(600, 0)},
        {"mixed", 64, {0xFF, 0x00, 0x00, 0x00, 0x81, 0x00, 0x7E, 0x00}},
    };
    for (const VisSeed& seed : seeds) {
        ResetAllState();
        DiskVis header{seed.clusters};
        // The cluster count must be in the table before VisRowLength is asked for the row length
        // below.
        std::memcpy(compiled_map.visdata, &header, sizeof header);
        std::vector<uint8_t> compressed(MAX_COMPRESSED_VIS_ROW);
        int written =
            CompressVisRow(seed.row.data(), VisRowLength(compiled_map), compressed.data());
        for (const char* form : {"raw", "compressed"}) {
            // The two forms are told apart by their first letter alone, so a new form must not
            // begin with 'r' unless it is raw.
            bool raw = form[0] == 'r';
            int halves = seed.clusters / 2;
            // Low byte first: 4800 clusters give 2400 = 0x0960, stored as 60 09.
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(halves),
                                          static_cast<uint8_t>(halves >> 8)};
            if (raw) {
                bytes.insert(bytes.end(), seed.row.begin(), seed.row.end());
            } else {
                // Only the bytes the coder reports as written belong in the seed; the buffer is
                // sized for the longest possible row.
                bytes.insert(bytes.end(), compressed.begin(), compressed.begin() + written);
            }
            WriteSeed("decompress_vis", std::string(seed.name) + "_" + form, bytes.data(),
                      bytes.size());
        }
    }
    ResetAllState();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_generator <corpus folder>\n");
        return 2;
    }
    // Made absolute once, so later writes do not depend on the working folder.
    corpus_root = std::filesystem::absolute(argv[1]).string();
    // Must come before every seed writer: until it has run, ScratchPath has no folder to put in
    // front of a name. It also sends standard output to /dev/null, so messages meant to be seen go
    // to stderr.
    FuzzSetUp();
    WriteMapAndCompiledSeeds();
    WriteEntityTextSeeds();
    WriteIndexedSeeds("lbm_image", ".lbm", SaveLbmImage);
    WriteByteRunLbmSeed();
    WriteIndexedSeeds("pcx_image", ".pcx", SavePcxImage);
    WriteRunPcxSeed();
    WriteTgaSeeds();
    WriteVisSeeds();
    return 0;
}
