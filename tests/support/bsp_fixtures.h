// Compiled map files made by tests: any lump contents, a correct or a deliberately broken
// header, written to disk as a map maker's file would be.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mapfile/bspfile.h"

// The bytes of a compiled map file before they are assembled. The lumps are laid out in lump
// number order, each on a multiple of 4 bytes; entries of `placed` override the computed
// directory entry (for lumps that point outside the file and the like).
struct BspFixture {
    char magic[4] = {'Z', 'M', 'A', 'P'};
    int32_t version = BSP_VERSION;
    std::string lumps[HEADER_LUMPS];
    bool placed[HEADER_LUMPS] = {};
    DiskLump placement[HEADER_LUMPS] = {};
};

// The raw bytes of records, for a lump.
template <typename Record>
std::string RecordBytes(const std::vector<Record>& records) {
    std::string bytes(records.size() * sizeof(Record), '\0');
    if (!records.empty())
        std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

// A texinfo record with the name (cut to its 32 bytes) and otherwise recognisable numbers.
DiskTexinfo MakeTexinfo(const std::string& name, int32_t surface_flags = 0,
                        int32_t next_texinfo = -1);

// A fixture whose texinfo lump holds one record per name, beside a small entity text.
BspFixture FixtureWithTextures(const std::vector<std::string>& names);

// Overrides the directory entry of a lump.
void PlaceLump(BspFixture& fixture, int lump, int32_t offset, int32_t length);

// The whole file.
std::string BuildBspBytes(const BspFixture& fixture);
void WriteBspFixture(const std::string& path, const BspFixture& fixture);

// The header of a file's bytes (which must hold at least 160 bytes).
DiskHeader HeaderOf(const std::string& file_bytes);
// The data of one lump of a file's bytes, as its directory entry gives it.
std::string LumpOf(const std::string& file_bytes, int lump);
// The texture names of a file's texinfo lump.
std::vector<std::string> TextureNamesOf(const std::string& file_bytes);

// The size report of a compiled map whose tables and entity text are all empty.
std::string EmptyMapSizeReport();
