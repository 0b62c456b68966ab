// The texture table (flags, contents and value from each texture's file) and the texinfo
// records made from brush side texture descriptions.
#include "mapsource/texinfo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/byte_order.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"

static_assert(MAX_TEXTURE_NAME < TEXTURE_NAME_SIZE, "a side's texture name fits a texinfo record");
static_assert(MAX_TEXTURE_NAME < static_cast<int>(sizeof(TextureEntry::name)),
              "a side's texture name fits the texture table");

namespace {

// Base texture axes, one row per direction a side can face most: normal, s axis, t axis.
struct TextureAxesRow {
    Vec3 normal;
    Vec3 s_axis;
    Vec3 t_axis;
};

constexpr TextureAxesRow kBaseAxes[6] = {
    {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},   // floor
    {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},  // ceiling
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},   // west wall
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // east wall
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // south wall
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // north wall
};

int32_t ReadLittleLong(const uint8_t* data, int offset) {
    int32_t value;
    std::memcpy(&value, data + offset, sizeof value);
    return LittleEndianLong(value);
}

// Copies the animation name field of a texture header. A field without a terminating zero is cut
// to the longest name a side may carry, with a warning, because a longer name cannot name a
// frame's texinfo record.
void ReadAnimationName(const uint8_t* data, const char* path, TextureEntry& entry) {
    const char* field = reinterpret_cast<const char*>(data + TEXTURE_FILE_ANIMNAME_OFFSET);
    size_t length = strnlen(field, TEXTURE_FILE_ANIMNAME_SIZE);
    if (length > static_cast<size_t>(MAX_TEXTURE_NAME)) {
        length = MAX_TEXTURE_NAME;
        std::memcpy(entry.animname, field, length);
        entry.animname[length] = '\0';
        std::printf("WARNING: %s: animation name is not terminated, cut to \"%s\"\n", path,
                    entry.animname);
        return;
    }
    std::memcpy(entry.animname, field, length);
    entry.animname[length] = '\0';
}

// Fills flags, value, contents and animname from the texture's file. Without a game directory,
// for a name outside the textures folder, or when the file does not open, the entry keeps its
// zero defaults.
void ReadTextureFile(TextureEntry& entry) {
    if (gamedir[0] == '\0') {
        return;
    }
    // A texture is a file inside the game's textures folder; a name reaching outside it would
    // read some other file's bytes as flags.
    if (!NameStaysInFolder(entry.name)) {
        std::printf("WARNING: texture name \"%s\" leaves the textures folder, not looked up\n",
                    entry.name);
        return;
    }
    char path[MAX_PATH_TEXT + sizeof entry.name + 16];
    std::snprintf(path, sizeof path, "%stextures/%s.wal", gamedir, entry.name);
    uint8_t* data = nullptr;
    int length = TryLoadWholeFile(path, &data);
    if (length < 0) {
        return;
    }
    if (length < TEXTURE_FILE_HEADER_SIZE) {
        std::printf("WARNING: %s: %i bytes are too short for a texture header, file ignored\n",
                    path, length);
        std::free(data);
        return;
    }
    entry.flags = ReadLittleLong(data, TEXTURE_FILE_FLAGS_OFFSET);
    entry.value = ReadLittleLong(data, TEXTURE_FILE_VALUE_OFFSET);
    entry.contents = ReadLittleLong(data, TEXTURE_FILE_CONTENTS_OFFSET);
    ReadAnimationName(data, path, entry);
    std::free(data);
}

void SyncTextureIndex(MapSource& source) {
    if (source.numtextures < source.indexed_texture_count) {
        source.texture_index.clear();
        source.indexed_texture_count = 0;
    }
    for (int32_t i = source.indexed_texture_count; i < source.numtextures; ++i)
        source.texture_index.emplace(source.textures[i].name, i);
    source.indexed_texture_count = source.numtextures;
}

// The row of the name, or -1.
int LookupTexture(MapSource& source, const char* name) {
    SyncTextureIndex(source);
    const auto found = source.texture_index.find(std::string_view(name));
    return found == source.texture_index.end() ? -1 : found->second;
}

// Adds a row for a name not in the table yet and reads its file.
int AddTexture(MapSource& source, const char* name) {
    if (source.numtextures == MAX_MAP_TEXTURES) {
        StopAtTableLimit("MAX_MAP_TEXTURES", MAX_MAP_TEXTURES, "textures");
    }
    int index = source.numtextures;
    TextureEntry& entry = source.textures[index];
    entry = TextureEntry{};
    std::memcpy(entry.name, name, std::strlen(name) + 1);
    ReadTextureFile(entry);
    ++source.numtextures;
    return index;
}

void SetZeroScalesToOne(BrushTexture& bt) {
    for (float& scale : bt.scale) {
        if (scale == 0.0f) {
            scale = 1.0f;
        }
    }
}

// Texture vectors of a side that wrote its axes: a point's coordinate is its dot product with
// the axis divided by the scale, plus the offset. The brushes of a brush entity are moved by
// -origin, so the offset takes up what the origin contributed.
void SetWrittenAxes(const BrushTexture& bt, const Vec3& origin, DiskTexinfo& record) {
    for (int i = 0; i < 2; ++i) {
        Vec3 vector;
        for (int j = 0; j < 3; ++j) {
            vector[j] = bt.axes[i][j] / bt.scale[i];
            record.texture_axes[i][j] = vector[j];
        }
        record.texture_axes[i][3] = bt.shift[i] + Vec3Dot(origin, vector);
    }
}

// The record of a side before it is shared or appended; zero scales of bt become 1.
DiskTexinfo MakeTexinfoRecord(const Plane& plane, BrushTexture& bt, const Vec3& origin) {
    DiskTexinfo record{};
    std::memcpy(record.texture_name, bt.name, strnlen(bt.name, MAX_TEXTURE_NAME));
    record.surface_flags = bt.flags;
    record.surface_value = bt.value;
    SetZeroScalesToOne(bt);
    if (bt.explicit_axes) {
        SetWrittenAxes(bt, origin, record);
        return record;
    }

    Vec3 axes[2];
    TextureAxesForPlane(plane.normal, axes[0], axes[1]);
    // The origin shift uses the base axes, before rotation and scale.
    const float origin_shift[2] = {Vec3Dot(origin, axes[0]), Vec3Dot(origin, axes[1])};

    float sine;
    float cosine;
    if (bt.rotate == 0.0f) {
        sine = 0.0f;
        cosine = 1.0f;
    } else if (bt.rotate == 90.0f) {
        sine = 1.0f;
        cosine = 0.0f;
    } else if (bt.rotate == 180.0f) {
        sine = 0.0f;
        cosine = -1.0f;
    } else if (bt.rotate == 270.0f) {
        sine = -1.0f;
        cosine = 0.0f;
    } else {
        float angle = static_cast<float>(bt.rotate / 180.0 * std::numbers::pi);
        sine = static_cast<float>(std::sin(static_cast<double>(angle)));
        cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
    }

    // The rotation turns the two axes within the plane of the components they use.
    int sv = axes[0].x != 0.0f ? 0 : (axes[0].y != 0.0f ? 1 : 2);
    int tv = axes[1].x != 0.0f ? 0 : (axes[1].y != 0.0f ? 1 : 2);
    for (Vec3& v : axes) {
        double a = v[sv];
        double b = v[tv];
        v[sv] = static_cast<float>(cosine * a - sine * b);
        v[tv] = static_cast<float>(sine * a + cosine * b);
    }

    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            record.texture_axes[i][j] = axes[i][j] / bt.scale[i];
        }
        record.texture_axes[i][3] = bt.shift[i] + origin_shift[i];
    }
    return record;
}

// Records are shared when everything but the animation link is equal.
bool SameTexinfo(const DiskTexinfo& a, const DiskTexinfo& b) {
    if (a.surface_flags != b.surface_flags || a.surface_value != b.surface_value) {
        return false;
    }
    if (std::strncmp(a.texture_name, b.texture_name, TEXTURE_NAME_SIZE) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (a.texture_axes[i][j] != b.texture_axes[i][j]) {
                return false;
            }
        }
    }
    return true;
}

// A hash of the fields SameTexinfo compares: equal records hash alike (the name up to its end,
// and zero for both signs of a zero axis component).
uint64_t TexinfoHash(const DiskTexinfo& r) {
    // FNV-1a over whole words rather than bytes: every side of a map looks its record up.
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](uint32_t word) { h = (h ^ word) * 1099511628211ull; };
    mix(static_cast<uint32_t>(r.surface_flags));
    mix(static_cast<uint32_t>(r.surface_value));
    for (size_t k = 0; k < strnlen(r.texture_name, TEXTURE_NAME_SIZE); ++k) {
        mix(static_cast<unsigned char>(r.texture_name[k]));
    }
    for (const auto& axis : r.texture_axes) {
        for (float component : axis) {
            uint32_t bits = 0;
            if (component != 0.0f) {
                std::memcpy(&bits, &component, sizeof bits);
            }
            mix(bits);
        }
    }
    return h;
}

void SyncTexinfoIndex(MapSource& source, const CompiledMap& map) {
    if (map.numtexinfo < source.indexed_texinfo_count) {
        source.texinfo_index.clear();
        source.indexed_texinfo_count = 0;
    }
    for (int32_t i = source.indexed_texinfo_count; i < map.numtexinfo; ++i) {
        source.texinfo_index[TexinfoHash(map.texinfo[i])].push_back(i);
    }
    source.indexed_texinfo_count = map.numtexinfo;
}

int LookupTexinfo(const DiskTexinfo& record, MapSource& source, const CompiledMap& map) {
    SyncTexinfoIndex(source, map);
    auto found = source.texinfo_index.find(TexinfoHash(record));
    if (found == source.texinfo_index.end()) {
        return -1;
    }
    for (int32_t i : found->second) {
        if (SameTexinfo(map.texinfo[i], record)) {
            return i;
        }
    }
    return -1;
}

int AppendTexinfo(const DiskTexinfo& record, CompiledMap& map) {
    if (map.numtexinfo == MAX_MAP_TEXINFO) {
        StopAtTableLimit("MAX_MAP_TEXINFO", MAX_MAP_TEXINFO, "texture infos");
    }
    map.texinfo[map.numtexinfo] = record;
    map.texinfo[map.numtexinfo].next_texinfo = -1;
    return map.numtexinfo++;
}

}  // namespace

int FindTexture(MapSource& source, const char* name) {
    if (std::strlen(name) > static_cast<size_t>(MAX_TEXTURE_NAME)) {
        FatalError("Texture name \"%s\" is longer than %i characters", name, MAX_TEXTURE_NAME);
    }
    int found = LookupTexture(source, name);
    if (found >= 0) {
        return found;
    }
    int first = AddTexture(source, name);
    // The frames of an animation follow, each added once; the chain ends at a name the table
    // already holds (a cycle closes) or at a frame without a successor.
    int row = first;
    while (source.textures[row].animname[0] != '\0' &&
           LookupTexture(source, source.textures[row].animname) < 0) {
        row = AddTexture(source, source.textures[row].animname);
    }
    return first;
}

void TextureAxesForPlane(const Vec3& normal, Vec3& s_axis, Vec3& t_axis) {
    float best = 0.0f;
    int best_row = 0;
    for (int row = 0; row < 6; ++row) {
        float d = Vec3Dot(normal, kBaseAxes[row].normal);
        if (d > best) {
            best = d;
            best_row = row;
        }
    }
    s_axis = kBaseAxes[best_row].s_axis;
    t_axis = kBaseAxes[best_row].t_axis;
}

int TexinfoFromSideTexture(const Plane& plane, BrushTexture& bt, const Vec3& origin,
                           MapSource& source, CompiledMap& map) {
    if (bt.name[0] == '\0') {
        return 0;
    }
    DiskTexinfo record = MakeTexinfoRecord(plane, bt, origin);
    int found = LookupTexinfo(record, source, map);
    if (found >= 0) {
        return found;
    }
    int first = AppendTexinfo(record, map);

    // Each new record links to the record of its texture's next frame. Records are appended
    // before their successor is looked up, so a cycle of frames finds its first record again and
    // closes; the search ignores the links, so the order of linking does not matter.
    BrushTexture frame = bt;
    int previous = first;
    for (;;) {
        const TextureEntry& entry = source.textures[FindTexture(source, frame.name)];
        if (entry.animname[0] == '\0') {
            break;
        }
        std::memcpy(frame.name, entry.animname, std::strlen(entry.animname) + 1);
        DiskTexinfo next_record = MakeTexinfoRecord(plane, frame, origin);
        int next = LookupTexinfo(next_record, source, map);
        bool is_new = next < 0;
        if (is_new) {
            next = AppendTexinfo(next_record, map);
        }
        map.texinfo[previous].next_texinfo = next;
        if (!is_new) {
            break;
        }
        previous = next;
    }
    return first;
}
