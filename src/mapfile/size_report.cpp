// Console report of the record counts and byte sizes of the compiled map's tables.
#include "mapfile/size_report.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"

namespace {

template <typename Record>
int Bytes(int count) {
    return count * static_cast<int>(sizeof(Record));
}

// The clusters set in the visible row at offset, expanded as DecompressVis does but within the
// table's bytes; -1 for a row that runs past them or holds a zero run length.
int VisibleInRow(int32_t offset) {
    const int row_length = VisRowLength(compiled_map);
    if (offset < 0 || offset >= compiled_map.visdata_size)
        return -1;
    int produced = 0;
    int visible = 0;
    for (int at = offset; produced < row_length; at++) {
        if (at >= compiled_map.visdata_size)
            return -1;
        if (compiled_map.visdata[at] != 0) {
            visible += std::popcount(static_cast<unsigned>(compiled_map.visdata[at]));
            produced++;
            continue;
        }
        if (at + 1 >= compiled_map.visdata_size || compiled_map.visdata[at + 1] == 0)
            return -1;
        produced += compiled_map.visdata[++at];
    }
    return visible;
}

// "%5i visclusters %7.1f visible on average\n" for a filled visibility table, or a note that
// its rows are damaged; nothing for an empty one.
void ReportVisibleClusters() {
    int clusters = VisClusterCount(compiled_map);
    if (clusters == 0 || compiled_map.visdata_size < 4 + 8 * clusters)
        return;
    long total = 0;
    for (int c = 0; c < clusters; c++) {
        int32_t offset;
        std::memcpy(&offset, compiled_map.visdata + 4 + 8 * c, 4);
        int visible = VisibleInRow(LittleEndianLong(offset));
        if (visible < 0) {
            std::printf("%5i visclusters: the row of cluster %i is damaged\n", clusters, c);
            return;
        }
        total += visible;
    }
    std::printf("%5i visclusters %7.1f visible on average\n", clusters,
                static_cast<double>(total) / clusters);
}

}  // namespace

void ReportBSPSizes() {
    if (compiled_map.num_entities == 0)
        ParseEntityText(compiled_map);

    std::printf("%5i models       %7i\n", compiled_map.nummodels,
                Bytes<DiskModel>(compiled_map.nummodels));
    std::printf("%5i brushes      %7i\n", compiled_map.numbrushes,
                Bytes<DiskBrush>(compiled_map.numbrushes));
    std::printf("%5i brushsides   %7i\n", compiled_map.numbrushsides,
                Bytes<DiskBrushSide>(compiled_map.numbrushsides));
    std::printf("%5i planes       %7i\n", compiled_map.numdiskplanes,
                Bytes<DiskPlane>(compiled_map.numdiskplanes));
    std::printf("%5i texinfo      %7i\n", compiled_map.numtexinfo,
                Bytes<DiskTexinfo>(compiled_map.numtexinfo));
    std::printf("%5i entdata      %7i\n", compiled_map.num_entities, compiled_map.entdata_size);
    std::printf("\n");
    std::printf("%5i vertexes     %7i\n", compiled_map.numvertexes,
                Bytes<DiskVertex>(compiled_map.numvertexes));
    std::printf("%5i nodes        %7i\n", compiled_map.numnodes,
                Bytes<DiskNode>(compiled_map.numnodes));
    std::printf("%5i faces        %7i\n", compiled_map.numfaces,
                Bytes<DiskFace>(compiled_map.numfaces));
    std::printf("%5i leafs        %7i\n", compiled_map.numleafs,
                Bytes<DiskLeaf>(compiled_map.numleafs));
    std::printf("%5i leaffaces    %7i\n", compiled_map.numleaffaces,
                Bytes<uint16_t>(compiled_map.numleaffaces));
    std::printf("%5i leafbrushes  %7i\n", compiled_map.numleafbrushes,
                Bytes<uint16_t>(compiled_map.numleafbrushes));
    std::printf("%5i surfedges    %7i\n", compiled_map.numsurfedges,
                Bytes<int32_t>(compiled_map.numsurfedges));
    std::printf("%5i edges        %7i\n", compiled_map.numedges,
                Bytes<DiskEdge>(compiled_map.numedges));
    std::printf("      lightdata    %7i\n", compiled_map.lightdata_size);
    std::printf("      visdata      %7i\n", compiled_map.visdata_size);
    ReportVisibleClusters();
}
