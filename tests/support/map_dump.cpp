// The text dump of the loaded compiled map: one numbered line per record, table by table.
#include "support/map_dump.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "mapfile/bspfile.h"

namespace {

__attribute__((format(printf, 2, 3))) void Append(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    out.append(line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}

// "x y z" of three floats; enough digits to tell any two floats apart.
void AppendVector(std::string& out, const float* v) {
    Append(out, "(%.9g %.9g %.9g)", v[0], v[1], v[2]);
}

void AppendShortBox(std::string& out, const int16_t* mins, const int16_t* maxs) {
    Append(out, "(%d %d %d)..(%d %d %d)", mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]);
}

// A child reference of a node: a node number, or the leaf it encodes.
void AppendChild(std::string& out, int32_t child) {
    if (child >= 0) {
        Append(out, " node %d", child);
        return;
    }
    Append(out, " leaf %d", -1 - child);
}

void AppendBytes(std::string& out, const char* name, const uint8_t* bytes, int size) {
    Append(out, "%s %d bytes\n", name, size);
    for (int row = 0; row < size; row += 32) {
        Append(out, "  ");
        for (int i = row; i < size && i < row + 32; i++) {
            Append(out, "%02x", bytes[i]);
        }
        Append(out, "\n");
    }
}

void DumpEntities(std::string& out) {
    Append(out, "entities %d bytes\n", entdata_size);
    // The text ends with its terminating zero, which is counted but not printed.
    int length =
        entdata_size > 0 && entdata[entdata_size - 1] == '\0' ? entdata_size - 1 : entdata_size;
    out.append(entdata, length);
    if (length > 0 && entdata[length - 1] != '\n') {
        out += '\n';
    }
}

void DumpPlanes(std::string& out) {
    Append(out, "planes %d\n", numdiskplanes);
    for (int i = 0; i < numdiskplanes; i++) {
        const DiskPlane& plane = diskplanes[i];
        Append(out, "  %d normal ", i);
        AppendVector(out, plane.normal);
        Append(out, " dist %.9g type %d\n", plane.dist, plane.type);
    }
}

void DumpVertexes(std::string& out) {
    Append(out, "vertexes %d\n", numvertexes);
    for (int i = 0; i < numvertexes; i++) {
        Append(out, "  %d ", i);
        AppendVector(out, vertexes[i].point);
        Append(out, "\n");
    }
}

void DumpNodes(std::string& out) {
    Append(out, "nodes %d\n", numnodes);
    for (int i = 0; i < numnodes; i++) {
        const DiskNode& node = nodes[i];
        Append(out, "  %d plane %d front", i, node.planenum);
        AppendChild(out, node.children[0]);
        Append(out, " back");
        AppendChild(out, node.children[1]);
        Append(out, " box ");
        AppendShortBox(out, node.mins, node.maxs);
        Append(out, " faces %u+%u\n", node.first_face, node.face_count);
    }
}

void DumpTexinfo(std::string& out) {
    Append(out, "texinfo %d\n", numtexinfo);
    for (int i = 0; i < numtexinfo; i++) {
        const DiskTexinfo& info = texinfo[i];
        char name[TEXTURE_NAME_SIZE + 1] = {};
        for (int c = 0; c < TEXTURE_NAME_SIZE && info.texture_name[c]; c++) {
            name[c] = info.texture_name[c];
        }
        Append(out, "  %d \"%s\" flags %d value %d next %d", i, name, info.surface_flags,
               info.surface_value, info.next_texinfo);
        for (const float* axis : info.texture_axes) {
            Append(out, " (%.9g %.9g %.9g %.9g)", axis[0], axis[1], axis[2], axis[3]);
        }
        Append(out, "\n");
    }
}

// The corner of a face at one of its surfedges, or a mark when the reference is out of range.
void AppendCorner(std::string& out, int surfedge_index) {
    if (surfedge_index < 0 || surfedge_index >= numsurfedges) {
        Append(out, " <surfedge %d out of range>", surfedge_index);
        return;
    }
    int32_t surfedge = surfedges[surfedge_index];
    int32_t edge = surfedge < 0 ? -surfedge : surfedge;
    if (edge >= numedges) {
        Append(out, " <edge %d out of range>", edge);
        return;
    }
    int vertex = edges[edge].vertices[surfedge < 0 ? 1 : 0];
    if (vertex >= numvertexes) {
        Append(out, " <vertex %d out of range>", vertex);
        return;
    }
    Append(out, " ");
    AppendVector(out, vertexes[vertex].point);
}

void DumpFaces(std::string& out) {
    Append(out, "faces %d\n", numfaces);
    for (int i = 0; i < numfaces; i++) {
        const DiskFace& face = faces[i];
        Append(out, "  %d plane %u side %d texinfo %d edges %d+%d styles %u %u %u %u light %d\n", i,
               face.planenum, face.side, face.texinfo, face.first_edge, face.edge_count,
               face.light_styles[0], face.light_styles[1], face.light_styles[2],
               face.light_styles[3], face.light_offset);
        Append(out, "   ");
        for (int corner = 0; corner < face.edge_count; corner++) {
            AppendCorner(out, face.first_edge + corner);
        }
        Append(out, "\n");
    }
}

void AppendList(std::string& out, const char* name, const uint16_t* table, int table_count,
                int first, int count) {
    Append(out, " %s", name);
    for (int i = first; i < first + count; i++) {
        if (i >= table_count) {
            Append(out, " <%d out of range>", i);
            return;
        }
        Append(out, " %u", table[i]);
    }
}

void DumpLeaves(std::string& out) {
    Append(out, "leafs %d\n", numleafs);
    for (int i = 0; i < numleafs; i++) {
        const DiskLeaf& leaf = leafs[i];
        Append(out, "  %d contents %d cluster %d area %d box ", i, leaf.contents, leaf.cluster,
               leaf.area);
        AppendShortBox(out, leaf.mins, leaf.maxs);
        Append(out, " faces %u+%u brushes %u+%u\n", leaf.first_leaf_face, leaf.leaf_face_count,
               leaf.first_leaf_brush, leaf.leaf_brush_count);
        Append(out, "   ");
        AppendList(out, "faces:", leaffaces, numleaffaces, leaf.first_leaf_face,
                   leaf.leaf_face_count);
        AppendList(out, " brushes:", leafbrushes, numleafbrushes, leaf.first_leaf_brush,
                   leaf.leaf_brush_count);
        Append(out, "\n");
    }
}

void DumpEdges(std::string& out) {
    Append(out, "edges %d\n", numedges);
    for (int i = 0; i < numedges; i++) {
        Append(out, "  %d %u %u\n", i, edges[i].vertices[0], edges[i].vertices[1]);
    }
    Append(out, "surfedges %d\n", numsurfedges);
    for (int row = 0; row < numsurfedges; row += 16) {
        Append(out, "  %d:", row);
        for (int i = row; i < numsurfedges && i < row + 16; i++) {
            Append(out, " %d", surfedges[i]);
        }
        Append(out, "\n");
    }
}

void DumpModels(std::string& out) {
    Append(out, "models %d\n", nummodels);
    for (int i = 0; i < nummodels; i++) {
        const DiskModel& model = models[i];
        Append(out, "  %d box ", i);
        AppendVector(out, model.mins);
        Append(out, "..");
        AppendVector(out, model.maxs);
        Append(out, " spare ");
        AppendVector(out, model.spare_vector);
        Append(out, " head %d faces %d+%d\n", model.head_node, model.first_face, model.face_count);
    }
}

void DumpBrushes(std::string& out) {
    Append(out, "brushes %d\n", numbrushes);
    for (int i = 0; i < numbrushes; i++) {
        const DiskBrush& brush = brushes[i];
        Append(out, "  %d contents %d sides %d+%d\n   ", i, brush.contents, brush.first_side,
               brush.side_count);
        for (int side = brush.first_side; side < brush.first_side + brush.side_count; side++) {
            if (side < 0 || side >= numbrushsides) {
                Append(out, " <side %d out of range>", side);
                break;
            }
            Append(out, " %u/%d", brushsides[side].planenum, brushsides[side].texinfo);
        }
        Append(out, "\n");
    }
    // Sides no brush refers to show up in the count.
    Append(out, "brushsides %d\n", numbrushsides);
}

void DumpAreas(std::string& out) {
    Append(out, "areas %d\n", numareas);
    for (int i = 0; i < numareas; i++) {
        Append(out, "  %d portals %d+%d\n", i, areas[i].first_area_portal,
               areas[i].area_portal_count);
    }
    Append(out, "areaportals %d\n", numareaportals);
    for (int i = 0; i < numareaportals; i++) {
        Append(out, "  %d portal %d other area %d\n", i, areaportals[i].portal_number,
               areaportals[i].other_area);
    }
}

}  // namespace

std::string DumpLoadedMap() {
    std::string out;
    DumpEntities(out);
    DumpPlanes(out);
    DumpVertexes(out);
    DumpNodes(out);
    DumpTexinfo(out);
    DumpFaces(out);
    DumpLeaves(out);
    DumpEdges(out);
    DumpModels(out);
    DumpBrushes(out);
    DumpAreas(out);
    AppendBytes(out, "visdata", visdata, visdata_size);
    AppendBytes(out, "lightdata", lightdata, lightdata_size);
    AppendBytes(out, "opaque block", opaque_block, OPAQUE_BLOCK_SIZE);
    return out;
}
