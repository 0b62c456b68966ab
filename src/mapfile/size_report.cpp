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
int VisibleInRow(const CompiledMap& map, int32_t offset) {
    const int row_length = VisRowLength(map);
    if (offset < 0 || offset >= map.visdata_size)
        return -1;
    int produced = 0;
    int visible = 0;
    for (int at = offset; produced < row_length; at++) {
        if (at >= map.visdata_size)
            return -1;
        if (map.visdata[at] != 0) {
            visible += std::popcount(static_cast<unsigned>(map.visdata[at]));
            produced++;
            continue;
        }
        if (at + 1 >= map.visdata_size || map.visdata[at + 1] == 0)
            return -1;
        produced += map.visdata[++at];
    }
    return visible;
}

// "%5i visclusters %7.1f visible on average\n" for a filled visibility table, or a note that
// its rows are damaged; nothing for an empty one.
void ReportVisibleClusters(const CompiledMap& map) {
    int clusters = VisClusterCount(map);
    if (clusters == 0 || map.visdata_size < 4 + 8 * clusters)
        return;
    long total = 0;
    for (int c = 0; c < clusters; c++) {
        int32_t offset;
        std::memcpy(&offset, map.visdata + 4 + 8 * c, 4);
        int visible = VisibleInRow(map, LittleEndianLong(offset));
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

void ReportBSPSizes(CompiledMap& map) {
    if (map.num_entities == 0)
        ParseEntityText(map);

    std::printf("%5i models       %7i\n", map.nummodels, Bytes<DiskModel>(map.nummodels));
    std::printf("%5i brushes      %7i\n", map.numbrushes, Bytes<DiskBrush>(map.numbrushes));
    std::printf("%5i brushsides   %7i\n", map.numbrushsides,
                Bytes<DiskBrushSide>(map.numbrushsides));
    std::printf("%5i planes       %7i\n", map.numdiskplanes, Bytes<DiskPlane>(map.numdiskplanes));
    std::printf("%5i texinfo      %7i\n", map.numtexinfo, Bytes<DiskTexinfo>(map.numtexinfo));
    std::printf("%5i entdata      %7i\n", map.num_entities, map.entdata_size);
    std::printf("\n");
    std::printf("%5i vertexes     %7i\n", map.numvertexes, Bytes<DiskVertex>(map.numvertexes));
    std::printf("%5i nodes        %7i\n", map.numnodes, Bytes<DiskNode>(map.numnodes));
    std::printf("%5i faces        %7i\n", map.numfaces, Bytes<DiskFace>(map.numfaces));
    std::printf("%5i leafs        %7i\n", map.numleafs, Bytes<DiskLeaf>(map.numleafs));
    std::printf("%5i leaffaces    %7i\n", map.numleaffaces, Bytes<uint16_t>(map.numleaffaces));
    std::printf("%5i leafbrushes  %7i\n", map.numleafbrushes, Bytes<uint16_t>(map.numleafbrushes));
    std::printf("%5i surfedges    %7i\n", map.numsurfedges, Bytes<int32_t>(map.numsurfedges));
    std::printf("%5i edges        %7i\n", map.numedges, Bytes<DiskEdge>(map.numedges));
    std::printf("      lightdata    %7i\n", map.lightdata_size);
    std::printf("      visdata      %7i\n", map.visdata_size);
    ReportVisibleClusters(map);
}
