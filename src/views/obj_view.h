// The compiled map as a Wavefront OBJ file: the whole vertex table, then one object per model
// with its faces, grouped by texture (one material name per texture).
#pragma once

struct CompiledMap;
struct ViewMap;

// Writes the OBJ file of map, collected from tables, through atomic output. Face corners are
// written in reverse file order, so that viewers, which take counter-clockwise corners as the
// front, see each face's front.
void WriteObjView(const char* path, const CompiledMap& tables, const ViewMap& map);
