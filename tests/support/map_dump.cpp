// The text dump of the loaded compiled map: one numbered line per record, table by table.
#include "support/map_dump.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "mapfile/bspfile.h"

namespace {

// Writes the global compiled_map out as text, so a map has to be loaded or compiled first.
// DumpLoadedMap calls one dumper per group of tables in a fixed order, and they all append to the
// same string through Append. A table opens with a line giving its count, followed by its records
// under their index. Faces, leaves and brushes also have their references followed into other
// tables, where an index past the end prints a mark in place of a value. The map itself is only
// read.
__attribute__((format(printf, 2, 3))) void Append(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A negative result is a formatting error, and the buffer is then not used.
    if (length < 0) {
        return;
    }
    // vsnprintf returns the length the full text would have had, which can be more than the buffer
    // holds. A piece of 600 characters is cut to the 511 that fit, so long lines are put together
    // from several calls.
    out.append(line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}

// "x y z" of three floats; enough digits to tell any two floats apart.
void AppendVector(std::string& out, const float* v) {
    Append(out, "(%.9g %.9g %.9g)", v[0], v[1], v[2]);
}

void AppendShortBox(std::string& out, const int16_t* mins, const int16_t* maxs) {
    // The shorts are promoted to int when passed as variable arguments, so %d fits them.
    Append(out, "(%d %d %d)..(%d %d %d)", mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]);
}

// A child reference of a node: a node number, or the leaf it encodes.
void AppendChild(std::string& out, int32_t child) {
    // Zero is a valid node number, so leaves are stored as -1 - leaf: -1 is leaf 0 and -6 is leaf
    // 5.
    if (child >= 0) {
        Append(out, " node %d", child);
        return;
    }
    Append(out, " leaf %d", -1 - child);
}

void AppendBytes(std::string& out, const char* name, const uint8_t* bytes, int size) {
    Append(out, "%s %d bytes\n", name, size);
    // Rows hold 32 bytes, the last one what is left: 40 bytes give a row of 32 and a row of 8. A
    // size of 0 prints the heading alone.
    for (int row = 0; row < size; row += 32) {
        Append(out, "  ");
        for (int i = row; i < size && i < row + 32; i++) {
            Append(out, "%02x", bytes[i]);
        }
        Append(out, "\n");
    }
}

void DumpEntities(std::string& out) {
    // The heading gives the full stored size, terminating zero included, so it can be one more
    // than the characters printed below it.
    Append(out, "entities %d bytes\n", compiled_map.entdata_size);
    // The text ends with its terminating zero, which is counted but not printed.
    int length =
        compiled_map.entdata_size > 0 && compiled_map.entdata[compiled_map.entdata_size - 1] == '\0'
            ? compiled_map.entdata_size - 1
            : compiled_map.entdata_size;
    // Appended directly, because Append would cut the text at 511 characters.
    out.append(compiled_map.entdata, length);
    // Makes the next table start on a line of its own; an empty text gets no blank line.
    if (length > 0 && compiled_map.entdata[length - 1] != '\n') {
        out += '\n';
    }
}

void DumpPlanes(std::string& out) {
    Append(out, "planes %d\n", compiled_map.numdiskplanes);
    for (int i = 0; i < compiled_map.numdiskplanes; i++) {
        const DiskPlane& plane = compiled_map.diskplanes[i];
        // The line is built in three parts because AppendVector writes straight into out; only the
        // last part carries the newline.
        Append(out, "  %d normal ", i);
        AppendVector(out, plane.normal);
        Append(out, " dist %.9g type %d\n", plane.dist, plane.type);
    }
}

void DumpVertexes(std::string& out) {
    Append(out, "vertexes %d\n", compiled_map.numvertexes);
    for (int i = 0; i < compiled_map.numvertexes; i++) {
        Append(out, "  %d ", i);
        AppendVector(out, compiled_map.vertexes[i].point);
        Append(out, "\n");
    }
}

void DumpNodes(std::string& out) {
    Append(out, "nodes %d\n", compiled_map.numnodes);
    for (int i = 0; i < compiled_map.numnodes; i++) {
        const DiskNode& node = compiled_map.nodes[i];
        Append(out, "  %d plane %d front", i, node.planenum);
        // children[0] is the front side and children[1] the back, the same order as in the tree
        // nodes.
        AppendChild(out, node.children[0]);
        Append(out, " back");
        AppendChild(out, node.children[1]);
        Append(out, " box ");
        AppendShortBox(out, node.mins, node.maxs);
        // Ranges are printed as first+count, so 12+3 stands for faces 12, 13 and 14.
        Append(out, " faces %u+%u\n", node.first_face, node.face_count);
    }
}

void DumpTexinfo(std::string& out) {
    Append(out, "texinfo %d\n", compiled_map.numtexinfo);
    for (int i = 0; i < compiled_map.numtexinfo; i++) {
        const DiskTexinfo& info = compiled_map.texinfo[i];
        // A name may fill all its bytes without a terminating zero. The copy has one byte more and
        // starts zeroed, so it is a proper string for %s in either case.
        char name[TEXTURE_NAME_SIZE + 1] = {};
        for (int c = 0; c < TEXTURE_NAME_SIZE && info.texture_name[c]; c++) {
            name[c] = info.texture_name[c];
        }
        Append(out, "  %d \"%s\" flags %d value %d next %d", i, name, info.surface_flags,
               info.surface_value, info.next_texinfo);
        // Each axis is a row of four floats, printed as one group.
        for (const float* axis : info.texture_axes) {
            Append(out, " (%.9g %.9g %.9g %.9g)", axis[0], axis[1], axis[2], axis[3]);
        }
        Append(out, "\n");
    }
}

// The corner of a face at one of its surfedges, or a mark when the reference is out of range.
void AppendCorner(std::string& out, int surfedge_index) {
    // The chain runs from surfedge to edge to vertex, and each index is compared with its table's
    // count before it is used. A bad reference costs one corner, and the face goes on with the
    // next.
    if (surfedge_index < 0 || surfedge_index >= compiled_map.numsurfedges) {
        Append(out, " <surfedge %d out of range>", surfedge_index);
        return;
    }
    int32_t surfedge = compiled_map.surfedges[surfedge_index];
    // The sign of a surfedge gives the direction: 7 takes vertices[0] of edge 7, while -7 runs the
    // same edge backwards and takes vertices[1]. Zero has no sign, so edge 0 can only be used
    // forwards.
    int32_t edge = surfedge < 0 ? -surfedge : surfedge;
    if (edge >= compiled_map.numedges) {
        Append(out, " <edge %d out of range>", edge);
        return;
    }
    int vertex = compiled_map.edges[edge].vertices[surfedge < 0 ? 1 : 0];
    if (vertex >= compiled_map.numvertexes) {
        Append(out, " <vertex %d out of range>", vertex);
        return;
    }
    Append(out, " ");
    AppendVector(out, compiled_map.vertexes[vertex].point);
}

void DumpFaces(std::string& out) {
    Append(out, "faces %d\n", compiled_map.numfaces);
    for (int i = 0; i < compiled_map.numfaces; i++) {
        const DiskFace& face = compiled_map.faces[i];
        Append(out, "  %d plane %u side %d texinfo %d edges %d+%d styles %u %u %u %u light %d\n", i,
               face.planenum, face.side, face.texinfo, face.first_edge, face.edge_count,
               face.light_styles[0], face.light_styles[1], face.light_styles[2],
               face.light_styles[3], face.light_offset);
        Append(out, "   ");
        // Each surfedge contributes its starting point only, since its end is the start of the
        // next; a face of 4 edges prints 4 points.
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
        // The indices only rise, so everything after the first one past the end would be outside
        // too, and one mark is enough. With 10 entries, first 8 and count 4, it prints entries 8
        // and 9, then <10 out of range>.
        if (i >= table_count) {
            Append(out, " <%d out of range>", i);
            return;
        }
        Append(out, " %u", table[i]);
    }
}

void DumpLeaves(std::string& out) {
    Append(out, "leafs %d\n", compiled_map.numleafs);
    for (int i = 0; i < compiled_map.numleafs; i++) {
        const DiskLeaf& leaf = compiled_map.leafs[i];
        Append(out, "  %d contents %d cluster %d area %d box ", i, leaf.contents, leaf.cluster,
               leaf.area);
        AppendShortBox(out, leaf.mins, leaf.maxs);
        Append(out, " faces %u+%u brushes %u+%u\n", leaf.first_leaf_face, leaf.leaf_face_count,
               leaf.first_leaf_brush, leaf.leaf_brush_count);
        Append(out, "   ");
        // The record stores only ranges into leaffaces and leafbrushes; the entries themselves are
        // written out on a second line.
        AppendList(out, "faces:", compiled_map.leaffaces, compiled_map.numleaffaces,
                   leaf.first_leaf_face, leaf.leaf_face_count);
        AppendList(out, " brushes:", compiled_map.leafbrushes, compiled_map.numleafbrushes,
                   leaf.first_leaf_brush, leaf.leaf_brush_count);
        Append(out, "\n");
    }
}

void DumpEdges(std::string& out) {
    Append(out, "edges %d\n", compiled_map.numedges);
    for (int i = 0; i < compiled_map.numedges; i++) {
        Append(out, "  %d %u %u\n", i, compiled_map.edges[i].vertices[0],
               compiled_map.edges[i].vertices[1]);
    }
    Append(out, "surfedges %d\n", compiled_map.numsurfedges);
    // Sixteen to a row, labelled with the index of the first: the third number in row 16 is
    // surfedge 18.
    for (int row = 0; row < compiled_map.numsurfedges; row += 16) {
        Append(out, "  %d:", row);
        for (int i = row; i < compiled_map.numsurfedges && i < row + 16; i++) {
            Append(out, " %d", compiled_map.surfedges[i]);
        }
        Append(out, "\n");
    }
}

void DumpModels(std::string& out) {
    Append(out, "models %d\n", compiled_map.nummodels);
    for (int i = 0; i < compiled_map.nummodels; i++) {
        const DiskModel& model = compiled_map.models[i];
        Append(out, "  %d box ", i);
        AppendVector(out, model.mins);
        Append(out, "..");
        AppendVector(out, model.maxs);
        // Printed along with the rest so that a difference in this field shows up when two dumps
        // are compared.
        Append(out, " spare ");
        AppendVector(out, model.spare_vector);
        Append(out, " head %d faces %d+%d\n", model.head_node, model.first_face, model.face_count);
    }
}

void DumpBrushes(std::string& out) {
    Append(out, "brushes %d\n", compiled_map.numbrushes);
    for (int i = 0; i < compiled_map.numbrushes; i++) {
        const DiskBrush& brush = compiled_map.brushes[i];
        // The format ends with a newline and an indent, so the sides follow on a line below the
        // brush.
        Append(out, "  %d contents %d sides %d+%d\n   ", i, brush.contents, brush.first_side,
               brush.side_count);
        for (int side = brush.first_side; side < brush.first_side + brush.side_count; side++) {
            // Checked per side, as first_side and side_count come straight from the record. The
            // first bad index ends this brush's list, and the dump continues with the next brush.
            if (side < 0 || side >= compiled_map.numbrushsides) {
                Append(out, " <side %d out of range>", side);
                break;
            }
            // Each side is written as plane/texinfo, so 12/3 is plane 12 with texinfo 3.
            Append(out, " %u/%d", compiled_map.brushsides[side].planenum,
                   compiled_map.brushsides[side].texinfo);
        }
        Append(out, "\n");
    }
    // Sides no brush refers to show up in the count.
    Append(out, "brushsides %d\n", compiled_map.numbrushsides);
}

void DumpAreas(std::string& out) {
    Append(out, "areas %d\n", compiled_map.numareas);
    for (int i = 0; i < compiled_map.numareas; i++) {
        // An area names its portals by range only; the records are listed in full under
        // areaportals below.
        Append(out, "  %d portals %d+%d\n", i, compiled_map.areas[i].first_area_portal,
               compiled_map.areas[i].area_portal_count);
    }
    Append(out, "areaportals %d\n", compiled_map.numareaportals);
    for (int i = 0; i < compiled_map.numareaportals; i++) {
        Append(out, "  %d portal %d other area %d\n", i, compiled_map.areaportals[i].portal_number,
               compiled_map.areaportals[i].other_area);
    }
}

}  // namespace

// The order of the calls is the order of the text, so changing it changes every dump that is
// compared with a stored one.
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
    // The last three are raw bytes without records, so they are written as hex.
    AppendBytes(out, "visdata", compiled_map.visdata, compiled_map.visdata_size);
    AppendBytes(out, "lightdata", compiled_map.lightdata, compiled_map.lightdata_size);
    // This block has a constant size and no stored length, so it is printed whole for every map.
    AppendBytes(out, "opaque block", compiled_map.opaque_block, OPAQUE_BLOCK_SIZE);
    return out;
}
