// The compiled map file: tables, loading, saving, byte order and visibility rows.
#include "mapfile/bspfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/byte_order.h"
#include "common/errors.h"
#include "common/files.h"
#include "mapfile/texture_names.h"

// The one instance the commands load into and save from; the stages take it as a parameter.
CompiledMap compiled_map;

namespace {

constexpr int kHeaderSize = static_cast<int>(sizeof(DiskHeader));
constexpr int kHeaderWords = kHeaderSize / 4;
constexpr int32_t kMagicWord = 'Z' | ('M' << 8) | ('A' << 16) | ('P' << 24);

struct LumpDescription {
    const char* word;        // for messages
    const char* limit_name;  // the capacity's name
};

constexpr LumpDescription kLumpDescriptions[HEADER_LUMPS] = {
    {"entdata", "MAX_MAP_ENTDATA"},
    {"planes", "MAX_MAP_PLANES"},
    {"vertexes", "MAX_MAP_VERTS"},
    {"visdata", "MAX_MAP_VISDATA"},
    {"nodes", "MAX_MAP_NODES"},
    {"texinfo", "MAX_MAP_TEXINFO"},
    {"faces", "MAX_MAP_FACES"},
    {"lightdata", "MAX_MAP_LIGHTDATA"},
    {"leafs", "MAX_MAP_LEAFS"},
    {"leaffaces", "MAX_MAP_LEAFFACES"},
    {"leafbrushes", "MAX_MAP_LEAFBRUSHES"},
    {"edges", "MAX_MAP_EDGES"},
    {"surfedges", "MAX_MAP_SURFEDGES"},
    {"models", "MAX_MAP_MODELS"},
    {"brushes", "MAX_MAP_BRUSHES"},
    {"brushsides", "MAX_MAP_BRUSHSIDES"},
    {"opaque_block", "OPAQUE_BLOCK_SIZE"},
    {"areas", "MAX_MAP_AREAS"},
    {"areaportals", "MAX_MAP_AREAPORTALS"},
};

// One lump table: where its records live in memory and how many it holds.
struct LumpTable {
    int lump;
    void* table;
    int record_size;
    int capacity;
    int* count;  // null for the block, whose count is not kept
};

// The tables of map in the order in which a full load reads the lumps.
using LumpTables = std::array<LumpTable, HEADER_LUMPS>;

LumpTables LoadOrder(CompiledMap& map) {
    return {{
        {LUMP_MODELS, map.models, sizeof(DiskModel), MAX_MAP_MODELS, &map.nummodels},
        {LUMP_VERTEXES, map.vertexes, sizeof(DiskVertex), MAX_MAP_VERTS, &map.numvertexes},
        {LUMP_PLANES, map.diskplanes, sizeof(DiskPlane), MAX_MAP_PLANES, &map.numdiskplanes},
        {LUMP_LEAFS, map.leafs, sizeof(DiskLeaf), MAX_MAP_LEAFS, &map.numleafs},
        {LUMP_NODES, map.nodes, sizeof(DiskNode), MAX_MAP_NODES, &map.numnodes},
        {LUMP_TEXINFO, map.texinfo, sizeof(DiskTexinfo), MAX_MAP_TEXINFO, &map.numtexinfo},
        {LUMP_FACES, map.faces, sizeof(DiskFace), MAX_MAP_FACES, &map.numfaces},
        {LUMP_LEAFFACES, map.leaffaces, sizeof(uint16_t), MAX_MAP_LEAFFACES, &map.numleaffaces},
        {LUMP_LEAFBRUSHES, map.leafbrushes, sizeof(uint16_t), MAX_MAP_LEAFBRUSHES,
         &map.numleafbrushes},
        {LUMP_SURFEDGES, map.surfedges, sizeof(int32_t), MAX_MAP_SURFEDGES, &map.numsurfedges},
        {LUMP_EDGES, map.edges, sizeof(DiskEdge), MAX_MAP_EDGES, &map.numedges},
        {LUMP_BRUSHES, map.brushes, sizeof(DiskBrush), MAX_MAP_BRUSHES, &map.numbrushes},
        {LUMP_BRUSHSIDES, map.brushsides, sizeof(DiskBrushSide), MAX_MAP_BRUSHSIDES,
         &map.numbrushsides},
        {LUMP_AREAS, map.areas, sizeof(DiskArea), MAX_MAP_AREAS, &map.numareas},
        {LUMP_AREAPORTALS, map.areaportals, sizeof(DiskAreaPortal), MAX_MAP_AREAPORTALS,
         &map.numareaportals},
        {LUMP_VISDATA, map.visdata, 1, MAX_MAP_VISDATA, &map.visdata_size},
        {LUMP_LIGHTDATA, map.lightdata, 1, MAX_MAP_LIGHTDATA, &map.lightdata_size},
        {LUMP_ENTDATA, map.entdata, 1, MAX_MAP_ENTDATA, &map.entdata_size},
        {LUMP_OPAQUE_BLOCK, map.opaque_block, 1, OPAQUE_BLOCK_SIZE, nullptr},
    }};
}

// The order of the lumps' data in a saved file.
const int kSaveOrder[] = {
    LUMP_PLANES,    LUMP_LEAFS,   LUMP_VERTEXES,   LUMP_NODES,        LUMP_TEXINFO,
    LUMP_FACES,     LUMP_BRUSHES, LUMP_BRUSHSIDES, LUMP_LEAFFACES,    LUMP_LEAFBRUSHES,
    LUMP_SURFEDGES, LUMP_EDGES,   LUMP_MODELS,     LUMP_AREAS,        LUMP_AREAPORTALS,
    LUMP_LIGHTDATA, LUMP_VISDATA, LUMP_ENTDATA,    LUMP_OPAQUE_BLOCK,
};

const LumpTable& TableOfLump(const LumpTables& tables, int lump) {
    for (const LumpTable& table : tables) {
        if (table.lump == lump)
            return table;
    }
    std::abort();  // every lump number has a table
}

// Bytes the table holds now: its count of records, or the whole block.
int TableBytes(const LumpTable& table) {
    return table.count ? *table.count * table.record_size : OPAQUE_BLOCK_SIZE;
}

void SwapField(int32_t& value) {
    value = LittleEndianLong(value);
}
void SwapField(int16_t& value) {
    value = LittleEndianShort(value);
}
void SwapField(float& value) {
    value = LittleEndianFloat(value);
}
void SwapField(uint16_t& value) {
    value = std::bit_cast<uint16_t>(LittleEndianShort(std::bit_cast<int16_t>(value)));
}
template <typename T, size_t N>
void SwapField(T (&values)[N]) {
    for (T& value : values)
        SwapField(value);
}

// A count as a loop bound that never leaves its table, whatever a caller stored in it.
int Bounded(int count, int capacity) {
    return std::clamp(count, 0, capacity);
}

template <typename Record, typename Convert>
void ConvertTable(Record* table, int count, int capacity, Convert convert) {
    for (int i = 0; i < Bounded(count, capacity); i++)
        convert(table[i]);
}

// Lower-cases the name within its 32 bytes: a name that fills them has no zero byte.
void RepairTextureName(char (&field)[TEXTURE_NAME_SIZE], int& changed_texture_names) {
    char name[TEXTURE_NAME_SIZE + 1];
    std::memcpy(name, field, TEXTURE_NAME_SIZE);
    name[TEXTURE_NAME_SIZE] = '\0';
    const char* repaired = LowerTextureName(name, changed_texture_names);
    size_t length = strnlen(repaired, TEXTURE_NAME_SIZE);
    std::memmove(field, repaired, length);
    if (length < TEXTURE_NAME_SIZE)
        field[length] = '\0';
}

int32_t ReadVisWord(const CompiledMap& map, int byte_offset) {
    int32_t value;
    std::memcpy(&value, map.visdata + byte_offset, sizeof value);
    return value;
}

void WriteVisWord(CompiledMap& map, int byte_offset, int32_t value) {
    std::memcpy(map.visdata + byte_offset, &value, sizeof value);
}

// The DiskVis header: the cluster count and as many row-offset pairs as the lump holds.
void ConvertVisHeader(CompiledMap& map, int to_file) {
    if (map.visdata_size < 4)
        return;
    int32_t clusters = to_file ? ReadVisWord(map, 0) : LittleEndianLong(ReadVisWord(map, 0));
    WriteVisWord(map, 0, LittleEndianLong(ReadVisWord(map, 0)));
    int pairs_in_lump = (Bounded(map.visdata_size, MAX_MAP_VISDATA) - 4) / 8;
    int pairs = std::clamp(clusters, 0, pairs_in_lump);
    for (int word = 1; word <= 2 * pairs; word++)
        WriteVisWord(map, 4 * word, LittleEndianLong(ReadVisWord(map, 4 * word)));
}

// Reads the header words into host order and checks what makes a file a compiled map.
DiskHeader CheckHeader(const char* path, const uint8_t* data, int length) {
    int32_t magic_word = 0;
    if (length >= 4)
        std::memcpy(&magic_word, data, 4);
    if (length >= 4 && LittleEndianLong(magic_word) != kMagicWord)
        FatalError("%s is not a ZMAP file", path);
    if (length < kHeaderSize)
        FatalError("%s is too short for a ZMAP file: %i bytes, the header alone takes %i", path,
                   length, kHeaderSize);
    int32_t words[kHeaderWords];
    std::memcpy(words, data, sizeof words);
    for (int32_t& word : words)
        word = LittleEndianLong(word);
    DiskHeader header;
    std::memcpy(&header, words, sizeof header);
    std::memcpy(header.magic, data, 4);
    if (header.version != BSP_VERSION)
        FatalError("%s is version %i, not %i", path, header.version, BSP_VERSION);
    return header;
}

// A lump must lie inside the file and fit its table.
void CheckLumpPlacement(const char* path, int file_length, const DiskHeader& header, int lump) {
    const DiskLump& entry = header.lumps[lump];
    bool inside = entry.offset >= 0 && entry.length >= 0 && entry.offset <= file_length &&
                  entry.length <= file_length - entry.offset;
    if (!inside)
        FatalError("%s: lump %i (%s) lies outside the file: offset %i, length %i, file size %i",
                   path, lump, kLumpDescriptions[lump].word, entry.offset, entry.length,
                   file_length);
}

void CheckLumpCapacity(const char* path, int lump, int records, int record_size, int capacity) {
    if (records <= capacity)
        return;
    FatalError("%s: lump %i (%s) holds %i %s, more than %s (%i)", path, lump,
               kLumpDescriptions[lump].word, records, record_size == 1 ? "bytes" : "records",
               kLumpDescriptions[lump].limit_name, capacity);
}

void CheckLump(const LoadedBspFile& file, int lump, int record_size, int capacity) {
    CheckLumpPlacement(file.path, file.length, file.header, lump);
    int length = file.header.lumps[lump].length;
    if (length % record_size != 0)
        FatalError("LoadBSPFile: odd lump size");
    CheckLumpCapacity(file.path, lump, length / record_size, record_size, capacity);
}

void CheckTableCount(const LumpTable& table) {
    if (!table.count || (*table.count >= 0 && *table.count <= table.capacity))
        return;
    FatalError("SaveBSPFile: %s count %i is outside 0 .. %s (%i)",
               kLumpDescriptions[table.lump].word, *table.count,
               kLumpDescriptions[table.lump].limit_name, table.capacity);
}

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

int RepairTextureNames(CompiledMap& map) {
    int changed_texture_names = 0;
    ConvertTable(map.texinfo, map.numtexinfo, MAX_MAP_TEXINFO,
                 [&](DiskTexinfo& t) { RepairTextureName(t.texture_name, changed_texture_names); });
    return changed_texture_names;
}

// Converts every numeric field of every table over the current counts (1: host to file, 0: file
// to host) and passes each texinfo's texture_name through LowerTextureName; returns the names it
// changed. A host of the file's byte order has only the names to repair.
int ConvertBSPByteOrder(CompiledMap& map, int to_file) {
    if constexpr (std::endian::native == std::endian::little) {
        return RepairTextureNames(map);
    }
    int changed_texture_names = 0;
    ConvertTable(map.models, map.nummodels, MAX_MAP_MODELS, [](DiskModel& m) {
        SwapField(m.mins);
        SwapField(m.maxs);
        SwapField(m.spare_vector);
        SwapField(m.head_node);
        SwapField(m.first_face);
        SwapField(m.face_count);
    });
    ConvertTable(map.vertexes, map.numvertexes, MAX_MAP_VERTS,
                 [](DiskVertex& v) { SwapField(v.point); });
    ConvertTable(map.diskplanes, map.numdiskplanes, MAX_MAP_PLANES, [](DiskPlane& p) {
        SwapField(p.normal);
        SwapField(p.dist);
        SwapField(p.type);
    });
    ConvertTable(map.texinfo, map.numtexinfo, MAX_MAP_TEXINFO, [&](DiskTexinfo& t) {
        for (auto& row : t.texture_axes)
            SwapField(row);
        SwapField(t.surface_flags);
        SwapField(t.surface_value);
        SwapField(t.next_texinfo);
        RepairTextureName(t.texture_name, changed_texture_names);
    });
    ConvertTable(map.faces, map.numfaces, MAX_MAP_FACES, [](DiskFace& f) {
        SwapField(f.planenum);
        SwapField(f.side);
        SwapField(f.first_edge);
        SwapField(f.edge_count);
        SwapField(f.texinfo);
        SwapField(f.light_offset);
    });
    ConvertTable(map.nodes, map.numnodes, MAX_MAP_NODES, [](DiskNode& n) {
        SwapField(n.planenum);
        SwapField(n.children);
        SwapField(n.mins);
        SwapField(n.maxs);
        SwapField(n.first_face);
        SwapField(n.face_count);
    });
    ConvertTable(map.leafs, map.numleafs, MAX_MAP_LEAFS, [](DiskLeaf& l) {
        SwapField(l.contents);
        SwapField(l.cluster);
        SwapField(l.area);
        SwapField(l.mins);
        SwapField(l.maxs);
        SwapField(l.first_leaf_face);
        SwapField(l.leaf_face_count);
        SwapField(l.first_leaf_brush);
        SwapField(l.leaf_brush_count);
    });
    ConvertTable(map.leaffaces, map.numleaffaces, MAX_MAP_LEAFFACES,
                 [](uint16_t& k) { SwapField(k); });
    ConvertTable(map.leafbrushes, map.numleafbrushes, MAX_MAP_LEAFBRUSHES,
                 [](uint16_t& k) { SwapField(k); });
    ConvertTable(map.surfedges, map.numsurfedges, MAX_MAP_SURFEDGES,
                 [](int32_t& e) { SwapField(e); });
    ConvertTable(map.edges, map.numedges, MAX_MAP_EDGES,
                 [](DiskEdge& e) { SwapField(e.vertices); });
    ConvertTable(map.brushes, map.numbrushes, MAX_MAP_BRUSHES, [](DiskBrush& b) {
        SwapField(b.first_side);
        SwapField(b.side_count);
        SwapField(b.contents);
    });
    ConvertTable(map.areas, map.numareas, MAX_MAP_AREAS, [](DiskArea& a) {
        SwapField(a.area_portal_count);
        SwapField(a.first_area_portal);
    });
    ConvertTable(map.areaportals, map.numareaportals, MAX_MAP_AREAPORTALS, [](DiskAreaPortal& p) {
        SwapField(p.portal_number);
        SwapField(p.other_area);
    });
    ConvertTable(map.brushsides, map.numbrushsides, MAX_MAP_BRUSHSIDES, [](DiskBrushSide& s) {
        SwapField(s.planenum);
        SwapField(s.texinfo);
    });
    ConvertVisHeader(map, to_file);
    return changed_texture_names;
}

}  // namespace

void ResetBspTables(CompiledMap& map) {
    for (const LumpTable& table : LoadOrder(map)) {
        std::memset(table.table, 0,
                    static_cast<size_t>(table.capacity) * static_cast<size_t>(table.record_size));
        if (table.count)
            *table.count = 0;
    }
}

// Copies one lump of the loaded file into its table and returns its record count. Fatal with
// "LoadBSPFile: odd lump size" for a partial record, and with a message naming the file and the
// lump when the lump lies outside the file or holds more than capacity records.
static int ReadLump(const LoadedBspFile& file, int lump, void* table, int record_size,
                    int capacity) {
    CheckLump(file, lump, record_size, capacity);
    const DiskLump& entry = file.header.lumps[lump];
    std::memcpy(table, file.data + entry.offset, static_cast<size_t>(entry.length));
    return entry.length / record_size;
}

int LoadBSPFile(const char* path, CompiledMap& map) {
    uint8_t* raw = nullptr;
    int length = LoadWholeFile(path, &raw);
    std::unique_ptr<uint8_t, FreeDeleter> data(raw);
    LoadedBspFile file{path, raw, length, CheckHeader(path, raw, length)};

    // Every lump is checked before any table changes, so a refused file leaves the tables alone.
    const LumpTables tables = LoadOrder(map);
    for (const LumpTable& table : tables)
        CheckLump(file, table.lump, table.record_size, table.capacity);
    for (const LumpTable& table : tables) {
        int count = ReadLump(file, table.lump, table.table, table.record_size, table.capacity);
        if (table.count)
            *table.count = count;
    }
    data.reset();
    return ConvertBSPByteOrder(map, 0);
}

int LoadBSPFileTexinfo(const char* path, CompiledMap& map) {
    FILE* stream = OpenForReading(path);
    std::unique_ptr<FILE, int (*)(FILE*)> closer(stream, std::fclose);
    int file_length = StreamLength(stream);
    uint8_t header_bytes[sizeof(DiskHeader)];
    int header_length = std::min(file_length, kHeaderSize);
    ReadExactly(stream, header_bytes, header_length);
    DiskHeader header = CheckHeader(path, header_bytes, header_length);

    CheckLumpPlacement(path, file_length, header, LUMP_TEXINFO);
    const DiskLump& entry = header.lumps[LUMP_TEXINFO];
    int count = static_cast<int>(static_cast<unsigned>(entry.length) / sizeof(DiskTexinfo));
    CheckLumpCapacity(path, LUMP_TEXINFO, count, sizeof(DiskTexinfo), MAX_MAP_TEXINFO);
    // A partial last record is ignored, so only whole records are read.
    if (std::fseek(stream, entry.offset, SEEK_SET) != 0)
        FatalError("File read failure");
    ReadExactly(stream, map.texinfo, count * static_cast<int>(sizeof(DiskTexinfo)));
    closer.reset();
    map.numtexinfo = count;
    return ConvertBSPByteOrder(map, 0);
}

// Where each lump goes in a saved file: after the header, in save order, each padded to a
// multiple of 4 with the table bytes that follow it. The entries are in file order.
static DiskHeader SavedHeader(const LumpTables& tables) {
    DiskHeader header;
    std::memset(&header, 0, sizeof header);
    const int32_t magic_word = LittleEndianLong(kMagicWord);
    std::memcpy(header.magic, &magic_word, 4);
    header.version = LittleEndianLong(BSP_VERSION);
    int32_t offset = kHeaderSize;
    for (int lump : kSaveOrder) {
        const int length = TableBytes(TableOfLump(tables, lump));
        header.lumps[lump].offset = LittleEndianLong(offset);
        header.lumps[lump].length = LittleEndianLong(length);
        offset += (length + 3) & ~3;
    }
    return header;
}

int SaveBSPFile(CompiledMap& map, const char* path) {
    const LumpTables tables = LoadOrder(map);
    for (const LumpTable& table : tables)
        CheckTableCount(table);
    const DiskHeader header = SavedHeader(tables);
    int changed_texture_names = ConvertBSPByteOrder(map, 1);

    // The header and the tables go out as they lie in memory, in one write where it can be.
    std::array<OutputPiece, 1 + HEADER_LUMPS> pieces;
    size_t count = 0;
    pieces[count++] = {&header, sizeof header};
    for (int lump : kSaveOrder) {
        const LumpTable& table = TableOfLump(tables, lump);
        pieces[count++] = {table.table, static_cast<size_t>((TableBytes(table) + 3) & ~3)};
    }
    AtomicOutput output;
    BeginAtomicOutput(output, path);
    WriteOutputPieces(output, pieces.data(), count);
    FinishAtomicOutput(output);
    return changed_texture_names;
}

int VisClusterCount(const CompiledMap& map) {
    return std::clamp(ReadVisWord(map, 0), 0, MAX_MAP_LEAFS);
}

int VisRowLength(const CompiledMap& map) {
    return (VisClusterCount(map) + 7) / 8;
}

int CompressVisRow(const uint8_t* row, int row_length, uint8_t* output) {
    int written = 0;
    for (int j = 0; j < row_length; j++) {
        output[written++] = row[j];
        if (row[j] != 0)
            continue;
        int run = 1;
        while (run < 255 && j + run < row_length && row[j + run] == 0)
            run++;
        output[written++] = static_cast<uint8_t>(run);
        j += run - 1;
    }
    return written;
}

void DecompressVis(const uint8_t* input, int row_length, uint8_t* output) {
    int produced = 0;
    while (produced < row_length) {
        if (*input != 0) {
            output[produced++] = *input++;
            continue;
        }
        int run = input[1];
        if (run == 0)
            FatalError("DecompressVis: 0 repeat");
        input += 2;
        // A run that passes the row's end is cut there.
        int zeros = std::min(run, row_length - produced);
        std::memset(output + produced, 0, static_cast<size_t>(zeros));
        produced += zeros;
    }
}
