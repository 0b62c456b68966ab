// Building the visibility table and putting it into the compiled map file.
#include "vis/vis_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/byte_order.h"
#include "common/errors.h"
#include "common/files.h"
#include "mapfile/bspfile.h"

namespace {

// The bytes of one row as the table holds them: bit c of the row is bit c % 8 of byte c / 8.
void RowBytes(const BitRows& rows, int row, int length, uint8_t* out) {
    const uint64_t* words = rows.Row(row);
    for (int b = 0; b < length; b++)
        out[b] = static_cast<uint8_t>(words[b >> 3] >> (8 * (b & 7)));
}

void PutWord(std::vector<uint8_t>& table, int offset, int32_t value) {
    int32_t file_value = LittleEndianLong(value);
    std::memcpy(table.data() + offset, &file_value, 4);
}

// Appends the compressed row to the table, or finds the same row there already (rows of
// neighbouring clusters are often the same, hearable ones most of all); returns its offset.
int32_t PlaceRow(std::vector<uint8_t>& table, std::unordered_map<std::string, int32_t>& placed,
                 const uint8_t* compressed, int size) {
    std::string key(reinterpret_cast<const char*>(compressed), static_cast<size_t>(size));
    auto found = placed.find(key);
    if (found != placed.end())
        return found->second;
    int32_t offset = static_cast<int32_t>(table.size());
    table.insert(table.end(), compressed, compressed + size);
    placed.emplace(std::move(key), offset);
    return offset;
}

int32_t ReadFileWord(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, 4);
    return LittleEndianLong(value);
}

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// The whole table: the count, the offsets and the rows of both sets.
std::vector<uint8_t> TableBytes(const CompiledMap& map, const BitRows& visible,
                                const BitRows& hearable) {
    int clusters = visible.Rows();
    int length = VisRowLength(map);
    std::vector<uint8_t> table(4 + 8 * static_cast<size_t>(clusters));
    PutWord(table, 0, clusters);
    std::unordered_map<std::string, int32_t> placed;
    std::vector<uint8_t> row(static_cast<size_t>(length) + 8);
    std::vector<uint8_t> compressed(MAX_COMPRESSED_VIS_ROW);
    for (int c = 0; c < clusters; c++) {
        const BitRows* sets[2] = {&visible, &hearable};
        for (int which = 0; which < 2; which++) {
            RowBytes(*sets[which], c, length, row.data());
            int size = CompressVisRow(row.data(), length, compressed.data());
            PutWord(table, 4 + 8 * c + 4 * which, PlaceRow(table, placed, compressed.data(), size));
        }
    }
    return table;
}

}  // namespace

bool BuildVisTable(const BitRows& visible, const BitRows& hearable, CompiledMap& map) {
    int clusters = visible.Rows();
    // The row length follows from the count at the start of visdata, as for every reader.
    std::memset(map.visdata, 0, sizeof map.visdata);
    int32_t file_clusters = LittleEndianLong(clusters);
    std::memcpy(map.visdata, &file_clusters, 4);

    bool hearing_kept = true;
    std::vector<uint8_t> table = TableBytes(map, visible, hearable);
    if (table.size() > static_cast<size_t>(MAX_MAP_VISDATA)) {
        // Hearing everything everywhere is what the game does without a table; one shared row
        // says so and leaves the room the visible rows need.
        BitRows everyone(clusters, clusters);
        for (int c = 0; c < clusters; c++) {
            for (int d = 0; d < clusters; d++)
                everyone.Set(c, d);
        }
        hearing_kept = false;
        table = TableBytes(map, visible, everyone);
    }
    if (table.size() > static_cast<size_t>(MAX_MAP_VISDATA)) {
        FatalError(
            "The visibility table of %i clusters needs %zu bytes, more than "
            "MAX_MAP_VISDATA (%i)",
            clusters, table.size(), MAX_MAP_VISDATA);
    }
    std::memcpy(map.visdata, table.data(), table.size());
    map.visdata_size = static_cast<int>(table.size());
    return hearing_kept;
}

void WriteVisTableIntoMap(const CompiledMap& map, const char* path) {
    uint8_t* raw = nullptr;
    int length = LoadWholeFile(path, &raw);
    std::unique_ptr<uint8_t, FreeDeleter> data(raw);
    if (length < static_cast<int>(sizeof(DiskHeader)))
        FatalError("%s is too short for a compiled map", path);

    // The lumps in their order in the file; each one is copied as it is, the visibility lump
    // replaced, and every lump starts on a multiple of 4 as the compiler writes them.
    int order[HEADER_LUMPS];
    int32_t offsets[HEADER_LUMPS];
    int32_t lengths[HEADER_LUMPS];
    for (int lump = 0; lump < HEADER_LUMPS; lump++) {
        order[lump] = lump;
        offsets[lump] = ReadFileWord(raw + 8 + 8 * lump);
        lengths[lump] = ReadFileWord(raw + 12 + 8 * lump);
        if (offsets[lump] < 0 || lengths[lump] < 0 || offsets[lump] > length - lengths[lump])
            FatalError("%s: lump %i lies outside the file", path, lump);
    }
    std::stable_sort(order, order + HEADER_LUMPS,
                     [&](int a, int b) { return offsets[a] < offsets[b]; });

    std::vector<uint8_t> out(raw, raw + sizeof(DiskHeader));
    for (int lump : order) {
        const uint8_t* bytes = raw + offsets[lump];
        int32_t size = lengths[lump];
        if (lump == LUMP_VISDATA) {
            bytes = map.visdata;
            size = map.visdata_size;
        }
        int32_t at = static_cast<int32_t>(out.size());
        out.insert(out.end(), bytes, bytes + size);
        out.resize((out.size() + 3) & ~size_t{3}, 0);
        int32_t file_at = LittleEndianLong(at);
        int32_t file_size = LittleEndianLong(size);
        std::memcpy(out.data() + 8 + 8 * lump, &file_at, 4);
        std::memcpy(out.data() + 12 + 8 * lump, &file_size, 4);
    }
    SaveWholeFile(path, out.data(), static_cast<int>(out.size()));
}
