// Fuzz target: visibility rows. The first two bytes give the cluster count of the visdata header;
// the rest is expanded with DecompressVis into a row buffer of exactly the row length (so a write
// past the row is caught), and also taken as an uncompressed row, which must come back unchanged
// from CompressVisRow and DecompressVis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "mapfile/bspfile.h"

namespace {

void SetClusterCount(int count) {
    DiskVis header{count};
    std::memcpy(compiled_map.visdata, &header, sizeof header);
    compiled_map.visdata_size = static_cast<int>(sizeof header);
}

// The input gives no length: a row reads at most two bytes per output byte, so the compressed
// bytes are followed by that many nonzero bytes, which end any row without a fatal error.
void ExpandCompressed(const uint8_t* bytes, size_t size, int row_length) {
    std::vector<uint8_t> input(bytes, bytes + size);
    input.resize(size + 2 * static_cast<size_t>(row_length) + 2, 0xFF);
    std::vector<uint8_t> row(static_cast<size_t>(row_length));
    DecompressVis(input.data(), VisRowLength(compiled_map), row.data());
}

void RoundTrip(const uint8_t* bytes, size_t size, int row_length) {
    std::vector<uint8_t> row(
        bytes,
        bytes + (size < static_cast<size_t>(row_length) ? size : static_cast<size_t>(row_length)));
    row.resize(static_cast<size_t>(row_length), 0);
    std::vector<uint8_t> compressed(MAX_COMPRESSED_VIS_ROW);
    int written = CompressVisRow(row.data(), VisRowLength(compiled_map), compressed.data());
    if (written < 0 || written > MAX_COMPRESSED_VIS_ROW) {
        std::abort();
    }
    compressed.resize(static_cast<size_t>(written));
    std::vector<uint8_t> expanded(static_cast<size_t>(row_length));
    DecompressVis(compressed.data(), VisRowLength(compiled_map), expanded.data());
    if (expanded != row) {
        std::abort();  // a finding: the coding does not give back the row
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    int count = (data[0] | (data[1] << 8)) * 2;  // up to 131070: past MAX_MAP_LEAFS too
    // The input changes only the visdata header.
    RunOneInput(
        [&] {
            SetClusterCount(count);
            int row_length = VisRowLength(compiled_map);
            ExpandCompressed(data + 2, size - 2, row_length);
            RoundTrip(data + 2, size - 2, row_length);
        },
        [] {
            SetClusterCount(0);
            compiled_map.visdata_size = 0;
        });
    return 0;
}
