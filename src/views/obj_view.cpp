// The compiled map as a Wavefront OBJ file, for any 3-D viewer.
#include "views/obj_view.h"

#include <cstdio>
#include <string>

#include "common/files.h"
#include "mapfile/bspfile.h"
#include "views/view_geometry.h"

namespace {

// Writes every table vertex in table order, whether a face uses it or not, so that a corner's
// table index alone gives its OBJ number.
void WriteVertexes(std::FILE* out, const CompiledMap& tables) {
    for (int v = 0; v < tables.numvertexes; v++) {
        const float* p = tables.vertexes[v].point;
        std::fprintf(out, "v %s %s %s\n", FormatViewReal(p[0]).c_str(),
                     FormatViewReal(p[1]).c_str(), FormatViewReal(p[2]).c_str());
    }
}

// Objects are named after the model; the entity's class follows in a comment, since readers
// differ in what they allow in names.
void WriteModel(std::FILE* out, const CompiledMap& tables, const ViewMap& map,
                const ViewModel& model) {
    std::fprintf(out, "\no model_%i\n", model.model);
    if (model.entity >= 0)
        std::fprintf(out, "# entity %i %s\n", model.entity,
                     EscapeViewText(model.classname).c_str());
    // Both variables start afresh for each model, so every object names its own material even when
    // the previous one ended with the same texture.
    int current_texinfo = -2;  // no material yet
    std::string current_name;
    for (int i = model.first_face; i < model.first_face + model.face_count; i++) {
        const ViewFace& face = map.faces[static_cast<size_t>(i)];
        if (face.texinfo != current_texinfo) {
            // Two checks keep usemtl lines few: the name is looked up only when the texinfo
            // changes, and written only when the name differs too. Faces with texinfos 4 and 7
            // that share one texture get a single line.
            std::string name = ViewTextureName(tables, face.texinfo);
            if (name != current_name)
                std::fprintf(out, "usemtl %s\n", name.c_str());
            current_texinfo = face.texinfo;
            current_name = name;
        }
        std::fputc('f', out);
        // OBJ counts vertexes from 1, hence the + 1. Corners 4, 7, 9 are written reversed as "f 10
        // 8 5".
        for (auto corner = face.corners.rbegin(); corner != face.corners.rend(); ++corner)
            std::fprintf(out, " %i", *corner + 1);
        std::fputc('\n', out);
    }
}

}  // namespace

void WriteObjView(const char* path, const CompiledMap& tables, const ViewMap& map) {
    AtomicOutput output;
    BeginAtomicOutput(output, path);
    std::FILE* out = output.stream;
    std::fprintf(out, "# compiled map: %i models, %i vertexes, %zu faces\n",
                 static_cast<int>(map.models.size()), tables.numvertexes, map.faces.size());
    std::fprintf(out, "# map units; z is up\n");
    WriteVertexes(out, tables);
    for (const ViewModel& model : map.models)
        WriteModel(out, tables, map, model);
    FinishAtomicOutput(output);
}
