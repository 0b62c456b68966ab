// Compiled map files made by tests.
#include "support/bsp_fixtures.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

// Fills every axis entry with a different value, 0.5 to 7.5, so that a swapped or lost entry
// shows.
DiskTexinfo MakeTexinfo(const std::string& name, int32_t surface_flags, int32_t next_texinfo) {
    DiskTexinfo info;
    std::memset(&info, 0, sizeof info);
    for (int row = 0; row < 2; row++) {
        for (int column = 0; column < 4; column++)
            info.texture_axes[row][column] = static_cast<float>(row * 4 + column) + 0.5f;
    }
    info.surface_flags = surface_flags;
    info.surface_value = 7;
    // Shorter names are padded by the zeros from memset. Longer ones are cut, and a name that
    // fills the field has no terminator.
    std::memcpy(info.texture_name, name.data(), std::min(name.size(), sizeof info.texture_name));
    info.next_texinfo = next_texinfo;
    return info;
}

BspFixture FixtureWithTextures(const std::vector<std::string>& names) {
    BspFixture fixture;
    std::vector<DiskTexinfo> records;
    for (const std::string& name : names)
        records.push_back(MakeTexinfo(name));
    fixture.lumps[LUMP_TEXINFO] = RecordBytes(records);
    fixture.lumps[LUMP_ENTDATA] = "{\n\"classname\" \"worldspawn\"\n}\n";
    fixture.lumps[LUMP_OPAQUE_BLOCK] = std::string(OPAQUE_BLOCK_SIZE, '\x5a');
    return fixture;
}

// Overrides the header entry alone. The lump's bytes are still written in their usual place, so a
// test can make an entry point anywhere, even outside the file.
void PlaceLump(BspFixture& fixture, int lump, int32_t offset, int32_t length) {
    fixture.placed[lump] = true;
    fixture.placement[lump] = DiskLump{offset, length};
}

// Lays out the header and then the lumps in index order, with an entry for empty lumps too.
std::string BuildBspBytes(const BspFixture& fixture) {
    DiskHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.magic, fixture.magic, 4);
    header.version = fixture.version;
    std::string data;
    for (int lump = 0; lump < HEADER_LUMPS; lump++) {
        const std::string& bytes = fixture.lumps[lump];
        // Taken before the bytes are appended, so it is where this lump starts. The length leaves
        // out the padding.
        header.lumps[lump].offset = static_cast<int32_t>(sizeof header + data.size());
        header.lumps[lump].length = static_cast<int32_t>(bytes.size());
        data += bytes;
        // Pads to a multiple of 4: after 5 bytes it adds 3. The outer % 4 turns the 4 it would add
        // after 8 bytes into 0.
        data.append((4 - data.size() % 4) % 4, '\0');
        if (fixture.placed[lump])
            header.lumps[lump] = fixture.placement[lump];
    }
    std::string file(sizeof header, '\0');
    std::memcpy(file.data(), &header, sizeof header);
    return file + data;
}

void WriteBspFixture(const std::string& path, const BspFixture& fixture) {
    std::ofstream out(path, std::ios::binary);
    out << BuildBspBytes(fixture);
    // A failed open is caught here as well, because the stream stays in its failed state.
    if (!out)
        throw std::runtime_error("cannot write fixture " + path);
}

DiskHeader HeaderOf(const std::string& file_bytes) {
    if (file_bytes.size() < sizeof(DiskHeader))
        throw std::runtime_error("file shorter than a header");
    DiskHeader header;
    std::memcpy(&header, file_bytes.data(), sizeof header);
    return header;
}

std::string LumpOf(const std::string& file_bytes, int lump) {
    DiskLump entry = HeaderOf(file_bytes).lumps[lump];
    // Negative values are ruled out before the casts, which would turn them into huge sizes.
    // Adding as size_t keeps two large 32-bit values from overflowing. An empty lump right at the
    // end of the file passes.
    if (entry.offset < 0 || entry.length < 0 ||
        static_cast<size_t>(entry.offset) + static_cast<size_t>(entry.length) > file_bytes.size())
        throw std::runtime_error("lump outside the file");
    return file_bytes.substr(static_cast<size_t>(entry.offset), static_cast<size_t>(entry.length));
}

std::vector<std::string> TextureNamesOf(const std::string& file_bytes) {
    std::string lump = LumpOf(file_bytes, LUMP_TEXINFO);
    std::vector<std::string> names;
    // Reads whole records only; leftover bytes at the end are ignored.
    for (size_t at = 0; at + sizeof(DiskTexinfo) <= lump.size(); at += sizeof(DiskTexinfo)) {
        DiskTexinfo info;
        std::memcpy(&info, lump.data() + at, sizeof info);
        // strnlen stops at the field's end, as a full-length name has no terminator.
        names.emplace_back(info.texture_name, strnlen(info.texture_name, sizeof info.texture_name));
    }
    return names;
}

// The expected report for a map with nothing in it, spacing included. The last two lines have a
// size but no count.
std::string EmptyMapSizeReport() {
    return "    0 models             0\n"
           "    0 brushes            0\n"
           "    0 brushsides         0\n"
           "    0 planes             0\n"
           "    0 texinfo            0\n"
           "    0 entdata            0\n"
           "\n"
           "    0 vertexes           0\n"
           "    0 nodes              0\n"
           "    0 faces              0\n"
           "    0 leafs              0\n"
           "    0 leaffaces          0\n"
           "    0 leafbrushes        0\n"
           "    0 surfedges          0\n"
           "    0 edges              0\n"
           "      lightdata          0\n"
           "      visdata            0\n";
}
