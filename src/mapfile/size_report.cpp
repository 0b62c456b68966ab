// Console report of the record counts and byte sizes of the compiled map's tables.
#include "mapfile/size_report.h"

#include <cstdio>

#include "mapfile/bspfile.h"
#include "mapfile/entities.h"

namespace {

template <typename Record>
int Bytes(int count) {
    return count * static_cast<int>(sizeof(Record));
}

}  // namespace

void ReportBSPSizes() {
    if (num_entities == 0)
        ParseEntityText();

    std::printf("%5i models       %7i\n", nummodels, Bytes<DiskModel>(nummodels));
    std::printf("%5i brushes      %7i\n", numbrushes, Bytes<DiskBrush>(numbrushes));
    std::printf("%5i brushsides   %7i\n", numbrushsides, Bytes<DiskBrushSide>(numbrushsides));
    std::printf("%5i planes       %7i\n", numdiskplanes, Bytes<DiskPlane>(numdiskplanes));
    std::printf("%5i texinfo      %7i\n", numtexinfo, Bytes<DiskTexinfo>(numtexinfo));
    std::printf("%5i entdata      %7i\n", num_entities, entdata_size);
    std::printf("\n");
    std::printf("%5i vertexes     %7i\n", numvertexes, Bytes<DiskVertex>(numvertexes));
    std::printf("%5i nodes        %7i\n", numnodes, Bytes<DiskNode>(numnodes));
    std::printf("%5i faces        %7i\n", numfaces, Bytes<DiskFace>(numfaces));
    std::printf("%5i leafs        %7i\n", numleafs, Bytes<DiskLeaf>(numleafs));
    std::printf("%5i leaffaces    %7i\n", numleaffaces, Bytes<uint16_t>(numleaffaces));
    std::printf("%5i leafbrushes  %7i\n", numleafbrushes, Bytes<uint16_t>(numleafbrushes));
    std::printf("%5i surfedges    %7i\n", numsurfedges, Bytes<int32_t>(numsurfedges));
    std::printf("%5i edges        %7i\n", numedges, Bytes<DiskEdge>(numedges));
    std::printf("      lightdata    %7i\n", lightdata_size);
    std::printf("      visdata      %7i\n", visdata_size);
}
