// Texture files, include files and box brushes for map source inputs.
#include "fuzz_maps.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "common/paths.h"
#include "fuzz_support.h"
#include "mapsource/map_brush.h"
#include "mapsource/texinfo.h"

namespace {

struct FuzzTexture {
    const char* name;
    int32_t flags;
    int32_t contents;
    int32_t value;
    const char* animname;
    int header_bytes;  // TEXTURE_FILE_HEADER_SIZE, or fewer for a damaged file
};

constexpr int FULL = TEXTURE_FILE_HEADER_SIZE;

// Besides plain surface and content kinds, the table holds awkward animations: anim_a, anim_b and
// anim_c form a ring, anim_self follows itself and anim_missing names a frame with no entry. The
// file of short stops after 40 bytes, and the animation name of noterm has 34 characters.
const FuzzTexture kTextures[] = {
    {"stone", 0, 0, 0, "", FULL},
    {"water", 0, CONTENTS_LIQUID1, 0, "", FULL},
    {"slime", 0, CONTENTS_LIQUID2, 0, "", FULL},
    {"lava", 0, CONTENTS_LIQUID3, 0, "", FULL},
    {"window", 0, CONTENTS_WINDOW, 0, "", FULL},
    {"mist", 0, CONTENTS_BIT6, 0, "", FULL},
    {"glass", SURF_TRANS1, 0, 0, "", FULL},
    {"glass2", SURF_TRANS2, CONTENTS_WINDOW, 0, "", FULL},
    {"sky", SURF_BIT2, 0, 0, "", FULL},
    {"warp", SURF_BIT3, CONTENTS_LIQUID1, 0, "", FULL},
    {"hint", SURF_HINT, 0, 0, "", FULL},
    {"skip", SURF_SKIP, 0, 0, "", FULL},
    {"clip", 0, CONTENTS_CLIP1, 0, "", FULL},
    {"monsterclip", 0, CONTENTS_CLIP2, 0, "", FULL},
    {"origin", 0, CONTENTS_ORIGIN, 0, "", FULL},
    {"detail", 0, CONTENTS_SOLID | CONTENTS_DETAIL, 0, "", FULL},
    {"portal", 0, CONTENTS_AREAPORTAL, 0, "", FULL},
    {"light", 0x1, 0, 300, "", FULL},
    {"anim_a", 0, 0, 0, "anim_b", FULL},
    {"anim_b", 0, 0, 0, "anim_c", FULL},
    {"anim_c", 0, 0, 0, "anim_a", FULL},
    {"anim_self", 0, 0, 0, "anim_self", FULL},
    {"anim_missing", 0, 0, 0, "no_such_frame", FULL},
    {"short", 0, CONTENTS_LIQUID1, 0, "", 40},
    {"noterm", 0, 0, 0, "noterm_noterm_noterm_noterm_noterm", FULL},
};

void WriteTexture(const std::string& folder, const FuzzTexture& t) {
    uint8_t header[TEXTURE_FILE_HEADER_SIZE] = {};
    // Copied without its terminator, which the zeroed header supplies; a name in the table must
    // therefore be shorter than its field.
    std::memcpy(header, t.name, std::strlen(t.name));
    // An animation name of 32 characters or more fills the field without a terminator.
    size_t anim = std::strlen(t.animname);
    std::memcpy(header + TEXTURE_FILE_ANIMNAME_OFFSET, t.animname,
                anim < TEXTURE_FILE_ANIMNAME_SIZE ? anim : TEXTURE_FILE_ANIMNAME_SIZE);
    std::memcpy(header + TEXTURE_FILE_FLAGS_OFFSET, &t.flags, 4);
    std::memcpy(header + TEXTURE_FILE_CONTENTS_OFFSET, &t.contents, 4);
    std::memcpy(header + TEXTURE_FILE_VALUE_OFFSET, &t.value, 4);
    std::ofstream out(folder + t.name + ".wal", std::ios::binary | std::ios::trunc);
    // Only the header is written, with no pixels after it. header_bytes may not exceed the size of
    // the array.
    out.write(reinterpret_cast<const char*>(header), t.header_bytes);
}

void WriteText(const std::string& path, const char* text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

// game_folder must end in a slash, since the subfolder's name is appended directly.
void WriteFuzzTextures(const std::string& game_folder) {
    std::string folder = game_folder + "textures/";
    std::filesystem::create_directories(folder);
    for (const FuzzTexture& t : kTextures) {
        WriteTexture(folder, t);
    }
}

// inc_brush.map holds one 64-unit cube. inc_self.map includes itself, so an input that names it
// asks for an include that has no end of its own.
void WriteFuzzIncludeFiles(const std::string& folder) {
    WriteText(folder + "inc_brush.map", BoxBrushText({0, 0, 0}, {64, 64, 64}).c_str());
    WriteText(folder + "inc_self.map", "$include inc_self.map\n");
}

void WriteMapInputFiles() {
    WriteFuzzTextures(ScratchPath("game/"));
    WriteFuzzIncludeFiles(ScratchPath(""));
}

// Points the global folders at the places WriteMapInputFiles fills: the textures under game/ and
// the include files in the scratch folder itself.
void SetMapInputFolders() {
    std::snprintf(gamedir, sizeof gamedir, "%s", ScratchPath("game/").c_str());
    std::snprintf(rootdir, sizeof rootdir, "%s", ScratchPath("").c_str());
}

// Writes six sides, each as three points on its plane. Every coordinate of mins must be below that
// of maxs, or the six planes enclose nothing.
std::string BoxBrushText(FuzzPoint mins, FuzzPoint maxs, const std::string& texture) {
    const int low[3] = {mins.x, mins.y, mins.z};
    const int high[3] = {maxs.x, maxs.y, maxs.z};
    std::string text = "{\n";
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign : {-1, 1}) {
            // Points p0, p1, p2 with (p0 - p1) x (p2 - p1) along the side's outward normal: the
            // next two axes in cyclic order give +axis, swapped they give -axis.
            int a = (axis + 1) % 3;
            int b = (axis + 2) % 3;
            if (sign < 0) {
                std::swap(a, b);
            }
            // Only the plane matters, so the points may lie outside the box and the 64-unit steps
            // just set directions. For the low x side at 0, a is z and b is y: p0 is (0, 0, 64),
            // p2 is (0, 64, 0), and the cross product (-4096, 0, 0) points along -x.
            int p1[3] = {0, 0, 0};
            p1[axis] = sign < 0 ? low[axis] : high[axis];
            int p0[3] = {p1[0], p1[1], p1[2]};
            int p2[3] = {p1[0], p1[1], p1[2]};
            p0[a] += 64;
            p2[b] += 64;
            for (const int* p : {p0, p1, p2}) {
                text += "( " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                        std::to_string(p[2]) + " ) ";
            }
            text += texture + " 0 0 0 1 1\n";
        }
    }
    return text + "}\n";
}

// lo and hi bound the space inside, and the slabs lie outside it. Floor and ceiling cover the full
// outline, the x walls stand between them over the full y length, and the y walls fill what
// remains, so the slabs meet without gaps or overlaps. For 0 to 128, the floor spans -16 to 144 in
// x and y, while a y wall spans only 0 to 128 in x.
std::string RoomShellText(FuzzPoint lo, FuzzPoint hi, const std::string& texture) {
    const int t = 16;
    return BoxBrushText({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, hi.y + t, lo.z}, texture) +
           BoxBrushText({lo.x - t, lo.y - t, hi.z}, {hi.x + t, hi.y + t, hi.z + t}, texture) +
           BoxBrushText({lo.x - t, lo.y - t, lo.z}, {lo.x, hi.y + t, hi.z}, texture) +
           BoxBrushText({hi.x, lo.y - t, lo.z}, {hi.x + t, hi.y + t, hi.z}, texture) +
           BoxBrushText({lo.x, lo.y - t, lo.z}, {hi.x, lo.y, hi.z}, texture) +
           BoxBrushText({lo.x, hi.y, lo.z}, {hi.x, hi.y + t, hi.z}, texture);
}

// pairs must end its own last line, because the first brush's brace follows directly. Either
// string may be empty.
std::string EntityBlock(const std::string& pairs, const std::string& brushes) {
    return "{\n" + pairs + brushes + "}\n";
}
