// Emission of a compile's results into the tables of the compiled map: models, nodes, leaves,
// faces with their edges, leaf face and leaf brush runs, brushes and planes, then the file.
#pragma once

#include <cstdint>

struct CompiledMap;
struct RecordLists;
struct MapSource;
struct TreeNode;

// Counters of one WriteBSP run.
struct EmitStats {
    int32_t nodes_with_faces = 0;
    int32_t nodes_without_faces = 0;
    // Whether the records are written on the worker threads when there are several (a tree of
    // more than one chunk), the threads that wrote them, and the seconds of the run that stay
    // on the calling thread whatever the count; for a tree of one chunk, the whole run.
    bool parallel = false;
    int threads = 1;
    double serial_seconds = 0.0;
};

// Resets the output counts; vertex 0, edge 0 and the solid leaf 0 are reserved.
void BeginCompiledMap(CompiledMap& map);
// Opens models[nummodels] for entities[entity_index], its bounds those of the entity's brushes.
void StartModel(CompiledMap& map, const MapSource& source, int entity_index);
// Emits the processed tree of the open model from what was gathered of it (emit/record_lists.h),
// its faces sharing the edges they made themselves, and rebuilds the area tables. The tree must
// be as it was gathered: the faces get their output_index.
EmitStats WriteBSP(const RecordLists& lists, CompiledMap& map, bool no_edge_sharing);
// The same, gathering the tree on the calling thread; the leaf brushes are numbered as source's
// map brushes.
EmitStats WriteBSP(TreeNode* head_node, CompiledMap& map, const MapSource& source,
                   bool no_edge_sharing);
// Closes the open model record.
void FinishModel(CompiledMap& map);
// Emits every map brush with its sides and the axial sides it lacks.
void WriteBrushes(CompiledMap& map, const MapSource& source);
// Appends the plane table to the planes lump.
void CopyPlanesToLump(CompiledMap& map);
// Brushes, planes, entity text, then "%s.bsp" from source_name. The entity text and the file
// are written from the process-wide compiled map, so map is that one.
void FinishCompiledMap(CompiledMap& map, const MapSource& source);
