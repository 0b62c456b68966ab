// Emission into the compiled map's tables: one model record per compiled entity, its tree as
// nodes and leaves in depth-first order with their faces, edges, leaf faces and leaf brushes, and
// at the end the brushes (with their axial sides), the planes, the entity text and the file.
#include "emit/emit.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/errors.h"
#include "common/mathlib.h"
#include "common/paths.h"
#include "faces/faces.h"
#include "faces/tjunctions.h"
#include "geometry/planes.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_source.h"
#include "portals/areas.h"
#include "portals/portals.h"

int32_t nodes_with_faces = 0;
int32_t nodes_without_faces = 0;
int32_t first_model_edge = 1;

namespace {

// The leaf whose leaf faces are being gathered, with its first entry kept at full width (the
// record holds it in 16 bits).
const DiskLeaf* leaf_being_written = nullptr;
int leaf_first_face_index = 0;

// Truncation toward zero, keeping the low 16 bits as the records store them.
int16_t TruncateToInt16(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    double clamped = v;
    if (clamped > 2147483647.0) {
        clamped = 2147483647.0;
    } else if (clamped < -2147483648.0) {
        clamped = -2147483648.0;
    }
    return static_cast<int16_t>(static_cast<int32_t>(clamped));
}

void StoreBounds(const TreeNode* node, int16_t mins[3], int16_t maxs[3]) {
    for (int k = 0; k < 3; ++k) {
        mins[k] = TruncateToInt16(node->mins[k]);
        maxs[k] = TruncateToInt16(node->maxs[k]);
    }
}

bool IsLeaf(const TreeNode* node) {
    return node->planenum == -1;
}

// Emits a final face of 3 or more vertices with its surface edges; output_index is -1 for any
// other face.
void WriteFace(Face* f) {
    f->output_index = -1;
    if (f->vertex_count < 3 || !IsFinalFace(f)) {
        return;
    }
    f->output_index = compiled_map.numfaces;
    if (compiled_map.numfaces >= MAX_MAP_FACES) {
        StopAtTableLimit("numfaces == MAX_MAP_FACES", MAX_MAP_FACES, "faces");
    }
    DiskFace& out = compiled_map.faces[compiled_map.numfaces++];
    out = DiskFace{};
    out.planenum = static_cast<uint16_t>(f->planenum & ~1);
    out.side = static_cast<int16_t>(f->planenum & 1);
    out.first_edge = compiled_map.numsurfedges;
    out.edge_count = static_cast<int16_t>(f->vertex_count);
    out.texinfo = static_cast<int16_t>(f->texinfo);
    for (int i = 0; i < f->vertex_count; ++i) {
        int e = FindOrAddEdge(f->vertices[i], f->vertices[(i + 1) % f->vertex_count], f,
                              first_model_edge);
        if (compiled_map.numsurfedges >= MAX_MAP_SURFEDGES) {
            StopAtTableLimit("numsurfedges == MAX_MAP_SURFEDGES", MAX_MAP_SURFEDGES,
                             "surface edges");
        }
        compiled_map.surfedges[compiled_map.numsurfedges++] = e;
    }
}

// Writes the record of an interior node with its faces; its children are filled by the caller.
int BeginNodeRecord(TreeNode* node) {
    if (compiled_map.numnodes == MAX_MAP_NODES) {
        StopAtTableLimit("MAX_MAP_NODES", MAX_MAP_NODES, "nodes");
    }
    int index = compiled_map.numnodes++;
    DiskNode& n = compiled_map.nodes[index];
    n = DiskNode{};
    StoreBounds(node, n.mins, n.maxs);
    if (node->planenum & 1) {
        FatalError("WriteDrawNodes_r: odd planenum");
    }
    n.planenum = node->planenum;
    int first_face = compiled_map.numfaces;
    n.first_face = static_cast<uint16_t>(first_face);
    if (node->faces == nullptr) {
        ++nodes_without_faces;
    } else {
        ++nodes_with_faces;
    }
    for (Face* f = node->faces; f != nullptr; f = f->next) {
        WriteFace(f);
    }
    n.face_count = static_cast<uint16_t>(compiled_map.numfaces - first_face);
    return index;
}

bool LeafHasBrush(int first, int k) {
    for (int i = first; i < compiled_map.numleafbrushes; ++i) {
        if (compiled_map.leafbrushes[i] == k) {
            return true;
        }
    }
    return false;
}

bool SideListHasPlane(const MapBrush& brush, int planenum) {
    for (int s = 0; s < brush.numsides; ++s) {
        if (brush.sides[s].planenum == planenum) {
            return true;
        }
    }
    return false;
}

void AppendBrushSide(int planenum, int texinfo_index) {
    if (compiled_map.numbrushsides == MAX_MAP_BRUSHSIDES) {
        StopAtTableLimit("MAX_MAP_BRUSHSIDES", MAX_MAP_BRUSHSIDES, "brush sides");
    }
    DiskBrushSide& side = compiled_map.brushsides[compiled_map.numbrushsides++];
    side.planenum = static_cast<uint16_t>(planenum);
    side.texinfo = static_cast<int16_t>(texinfo_index);
}

// Emits the leaf with its brushes and, unless solid, the faces seen from it.
void WriteLeaf(TreeNode* node) {
    if (compiled_map.numleafs == MAX_MAP_LEAFS) {
        StopAtTableLimit("MAX_MAP_LEAFS", MAX_MAP_LEAFS, "leafs");
    }
    DiskLeaf& l = compiled_map.leafs[compiled_map.numleafs++];
    l = DiskLeaf{};
    l.contents = node->contents;
    l.cluster = static_cast<int16_t>(node->cluster);
    l.area = static_cast<int16_t>(node->area);
    StoreBounds(node, l.mins, l.maxs);

    int first_brush = compiled_map.numleafbrushes;
    l.first_leaf_brush = static_cast<uint16_t>(first_brush);
    for (const BspBrush* b = node->brushlist; b != nullptr; b = b->next) {
        if (compiled_map.numleafbrushes >= MAX_MAP_LEAFBRUSHES) {
            StopAtTableLimit("MAX_MAP_LEAFBRUSHES", MAX_MAP_LEAFBRUSHES, "leaf brushes");
        }
        int k = static_cast<int>(b->map_brush - map_source.mapbrushes);
        if (LeafHasBrush(first_brush, k)) {
            continue;
        }
        compiled_map.leafbrushes[compiled_map.numleafbrushes++] = static_cast<uint16_t>(k);
    }
    l.leaf_brush_count = static_cast<uint16_t>(compiled_map.numleafbrushes - first_brush);

    // A solid leaf is never seen from inside, so it lists no faces.
    if (l.contents & CONTENTS_SOLID) {
        return;
    }
    leaf_being_written = &l;
    leaf_first_face_index = compiled_map.numleaffaces;
    l.first_leaf_face = static_cast<uint16_t>(compiled_map.numleaffaces);
    for (Portal* p = node->portals; p != nullptr;) {
        int s = (p->adjacent[1] == node) ? 1 : 0;
        if (p->side_faces[s] != nullptr) {
            AddLeafFace(&l, p->side_faces[s]);
        }
        p = p->next_in[s];
    }
    l.leaf_face_count = static_cast<uint16_t>(compiled_map.numleaffaces - leaf_first_face_index);
    leaf_being_written = nullptr;
}

// Emits the node and its subtree; returns its node index, or a leaf reference for a lone leaf.
int WriteDrawNodes(TreeNode* node) {
    if (IsLeaf(node)) {
        WriteLeaf(node);
        return -compiled_map.numleafs;
    }
    // Pre-order with an explicit stack (trees of real maps can be deep): a node and its faces,
    // then child 0's subtree, then child 1's; a leaf child is written when its parent gets to it.
    struct Frame {
        TreeNode* node;
        int index;
        int next_child;
    };
    std::vector<Frame> stack;
    int root = BeginNodeRecord(node);
    stack.push_back({node, root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next_child == 2) {
            stack.pop_back();
            continue;
        }
        int i = top.next_child++;
        int parent_index = top.index;
        TreeNode* child = top.node->children[i];
        if (IsLeaf(child)) {
            compiled_map.nodes[parent_index].children[i] = -1 - compiled_map.numleafs;
            WriteLeaf(child);
            continue;
        }
        compiled_map.nodes[parent_index].children[i] = compiled_map.numnodes;
        int child_index = BeginNodeRecord(child);
        stack.push_back({child, child_index, 0});
    }
    return root;
}

}  // namespace

void BeginCompiledMap() {
    compiled_map.nummodels = 0;
    compiled_map.numfaces = 0;
    compiled_map.numnodes = 0;
    compiled_map.numbrushsides = 0;
    compiled_map.numleaffaces = 0;
    compiled_map.numleafbrushes = 0;
    compiled_map.numsurfedges = 0;
    compiled_map.numedges = 1;
    compiled_map.numvertexes = 1;
    compiled_map.numleafs = 1;
    compiled_map.vertexes[0] = DiskVertex{};
    compiled_map.edges[0] = DiskEdge{};
    compiled_map.leafs[0] = DiskLeaf{};
    compiled_map.leafs[0].contents = CONTENTS_SOLID;
}

void StartModel(int entity_index) {
    if (compiled_map.nummodels == MAX_MAP_MODELS) {
        StopAtTableLimit("MAX_MAP_MODELS", MAX_MAP_MODELS, "models");
    }
    DiskModel& m = compiled_map.models[compiled_map.nummodels];
    m = DiskModel{};
    m.first_face = compiled_map.numfaces;
    first_model_edge = compiled_map.numedges;

    Vec3 mins;
    Vec3 maxs;
    ClearBounds(mins, maxs);
    const Entity& e = compiled_map.entities[entity_index];
    for (int i = e.first_brush; i < e.first_brush + e.brush_count; ++i) {
        const MapBrush& b = map_source.mapbrushes[i];
        if (b.numsides == 0) {
            continue;
        }
        AddPointToBounds(b.mins, mins, maxs);
        AddPointToBounds(b.maxs, mins, maxs);
    }
    for (int k = 0; k < 3; ++k) {
        m.mins[k] = mins[k];
        m.maxs[k] = maxs[k];
    }
}

void WriteBSP(TreeNode* head_node) {
    nodes_with_faces = 0;
    nodes_without_faces = 0;
    VerbosePrint("--- WriteBSP ---\n");
    int first_face = compiled_map.numfaces;
    compiled_map.models[compiled_map.nummodels].head_node = WriteDrawNodes(head_node);
    EmitAreaTables();
    VerbosePrint("%5i nodes with faces\n", nodes_with_faces);
    VerbosePrint("%5i nodes without faces\n", nodes_without_faces);
    VerbosePrint("%5i faces\n", compiled_map.numfaces - first_face);
}

void AddLeafFace(DiskLeaf* leaf, Face* f) {
    for (;;) {
        while (f->merged_into != nullptr) {
            f = f->merged_into;
        }
        if (f->pieces[0] == nullptr && f->pieces[1] == nullptr) {
            break;
        }
        if (f->pieces[0] != nullptr) {
            AddLeafFace(leaf, f->pieces[0]);
        }
        if (f->pieces[1] == nullptr) {
            return;
        }
        f = f->pieces[1];
    }
    int k = f->output_index;
    if (k == -1) {
        return;
    }
    if (k < 0 || k >= compiled_map.numfaces) {
        FatalError("Bad leafface");
    }
    int first = (leaf == leaf_being_written) ? leaf_first_face_index : leaf->first_leaf_face;
    for (int i = first; i < compiled_map.numleaffaces; ++i) {
        if (compiled_map.leaffaces[i] == k) {
            return;
        }
    }
    if (compiled_map.numleaffaces >= MAX_MAP_LEAFFACES) {
        StopAtTableLimit("MAX_MAP_LEAFFACES", MAX_MAP_LEAFFACES, "leaf faces");
    }
    compiled_map.leaffaces[compiled_map.numleaffaces++] = static_cast<uint16_t>(k);
}

void FinishModel() {
    DiskModel& m = compiled_map.models[compiled_map.nummodels];
    m.face_count = compiled_map.numfaces - m.first_face;
    ++compiled_map.nummodels;
}

void WriteBrushes() {
    compiled_map.numbrushsides = 0;
    compiled_map.numbrushes = map_source.nummapbrushes;
    for (int i = 0; i < map_source.nummapbrushes; ++i) {
        const MapBrush& mb = map_source.mapbrushes[i];
        DiskBrush& db = compiled_map.brushes[i];
        db.contents = mb.contents;
        db.first_side = compiled_map.numbrushsides;
        db.side_count = mb.numsides;
        for (int s = 0; s < mb.numsides; ++s) {
            AppendBrushSide(mb.sides[s].planenum, mb.sides[s].texinfo);
        }
        // Collision code expects the six axial planes among every brush's sides. Added sides
        // copy the texinfo of the side before them; a brush without sides of its own has none
        // to copy, so its added sides carry no texinfo.
        for (int axis = 0; axis < 3; ++axis) {
            for (int dir = -1; dir <= 1; dir += 2) {
                Vec3 normal = vec3_zero;
                normal[axis] = static_cast<float>(dir);
                float dist = (dir == -1) ? -mb.mins[axis] : mb.maxs[axis];
                int planenum = FindFloatPlane(normal, dist);
                if (SideListHasPlane(mb, planenum)) {
                    continue;
                }
                int tex = (mb.numsides == 0)
                              ? TEXINFO_NONE
                              : compiled_map.brushsides[compiled_map.numbrushsides - 1].texinfo;
                AppendBrushSide(planenum, tex);
                ++db.side_count;
            }
        }
    }
}

void CopyPlanesToLump() {
    for (int i = 0; i < numplanes; ++i) {
        if (compiled_map.numdiskplanes >= MAX_MAP_PLANES) {
            StopAtTableLimit("MAX_MAP_PLANES", MAX_MAP_PLANES, "planes");
        }
        DiskPlane& dp = compiled_map.diskplanes[compiled_map.numdiskplanes++];
        dp.normal[0] = planes[i].normal.x;
        dp.normal[1] = planes[i].normal.y;
        dp.normal[2] = planes[i].normal.z;
        dp.dist = planes[i].dist;
        dp.type = planes[i].type;
    }
}

void FinishCompiledMap() {
    WriteBrushes();
    CopyPlanesToLump();
    WriteEntityText(compiled_map);
    char path[MAX_PATH_TEXT];
    int length = std::snprintf(path, sizeof(path), "%s.bsp", source_name);
    if (length < 0 || length >= static_cast<int>(sizeof(path))) {
        FatalError("Path too long: %s.bsp", source_name);
    }
    std::printf("Writing %s\n", path);
    SaveBSPFile(compiled_map, path);
}

void ResetEmit() {
    nodes_with_faces = 0;
    nodes_without_faces = 0;
    leaf_being_written = nullptr;
    leaf_first_face_index = 0;
    first_model_edge = 1;
}
