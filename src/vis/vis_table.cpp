// Building the visibility table and putting it into the compiled map file.
#include "vis/vis_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

void PutWord(int offset, int32_t value) {
    int32_t file_value = LittleEndianLong(value);
    std::memcpy(visdata + offset, &file_value, 4);
}

// Appends the compressed row at visdata_size; fatal when it would not fit.
int AppendRow(const BitRows& rows, int row, int length, uint8_t* scratch) {
    uint8_t compressed[MAX_COMPRESSED_VIS_ROW];
    RowBytes(rows, row, length, scratch);
    int size = CompressVisRow(scratch, compressed);
    if (visdata_size + size > MAX_MAP_VISDATA) {
        FatalError("The visibility table needs more than MAX_MAP_VISDATA (%i) bytes",
                   MAX_MAP_VISDATA);
    }
    int offset = visdata_size;
    std::memcpy(visdata + offset, compressed, static_cast<size_t>(size));
    visdata_size += size;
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

}  // namespace

void BuildVisTable(const BitRows& visible, const BitRows& hearable) {
    int clusters = visible.Rows();
    long header = 4 + 8L * clusters;
    if (header > MAX_MAP_VISDATA) {
        FatalError("The visibility table needs more than MAX_MAP_VISDATA (%i) bytes",
                   MAX_MAP_VISDATA);
    }
    std::memset(visdata, 0, sizeof visdata);
    PutWord(0, clusters);  // CompressVisRow takes the row length from here
    visdata_size = static_cast<int>(header);
    int length = VisRowLength();
    std::vector<uint8_t> scratch(static_cast<size_t>(length) + 8);
    for (int c = 0; c < clusters; c++) {
        PutWord(4 + 8 * c, AppendRow(visible, c, length, scratch.data()));
        PutWord(8 + 8 * c, AppendRow(hearable, c, length, scratch.data()));
    }
}

void WriteVisTableIntoMap(const char* path) {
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
            bytes = visdata;
            size = visdata_size;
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
