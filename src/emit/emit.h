// Emission of a compile's results into the tables of the compiled map: models, nodes, leaves,
// faces with their edges, leaf face and leaf brush runs, brushes and planes, then the file.
#pragma once

#include <cstdint>

struct DiskLeaf;
struct Face;
struct TreeNode;

// Counters of one WriteBSP run.
extern int32_t nodes_with_faces;
extern int32_t nodes_without_faces;
// First edge of the model being written (set by StartModel): faces share edges from there on.
extern int32_t first_model_edge;

// Resets the output counts; vertex 0, edge 0 and the solid leaf 0 are reserved.
void BeginCompiledMap();
// Opens models[nummodels] for entities[entity_index].
void StartModel(int entity_index);
// Emits a processed tree for the open model and rebuilds the area tables.
void WriteBSP(TreeNode* head_node);
void AddLeafFace(DiskLeaf* leaf, Face* f);
// Closes the open model record.
void FinishModel();
// Emits every map brush with its sides and the axial sides it lacks.
void WriteBrushes();
// Appends the plane table to the planes lump.
void CopyPlanesToLump();
// Brushes, planes, entity text, then "%s.bsp" from source_name.
void FinishCompiledMap();

void ResetEmit();
