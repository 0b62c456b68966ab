// GL view of a portalized tree: the surfaces as seen from the open space, one polygon for every
// portal between an empty leaf and a leaf of other contents, wound to face the empty side.
#include "portals/glview.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bsp/bsp_brush.h"
#include "common/errors.h"
#include "common/files.h"
#include "debugview/gl_polygons.h"
#include "geometry/winding.h"
#include "portals/portals.h"
#include "portals/tree_walk.h"

namespace {

constexpr int VIEW_SIDE_NONE = 0;
constexpr int VIEW_SIDE_AS_IS = 1;
constexpr int VIEW_SIDE_REVERSED = 2;

}  // namespace

int PortalViewSide(const Portal* p) {
    if (!p->owner_node)
        return VIEW_SIDE_NONE;
    int c0 = p->adjacent[0]->contents;
    int c1 = p->adjacent[1]->contents;
    if (c0 == c1)
        return VIEW_SIDE_NONE;
    if (c0 == 0)
        return VIEW_SIDE_AS_IS;
    if (c1 == 0)
        return VIEW_SIDE_REVERSED;
    return VIEW_SIDE_NONE;
}

int WriteGlPortal(const Portal* p, std::FILE* file) {
    int side = PortalViewSide(p);
    if (side == VIEW_SIDE_NONE)
        return 0;
    if (side == VIEW_SIDE_AS_IS) {
        WriteGlWinding(p->winding, file);
        return 1;
    }
    Winding* reversed = ReverseWinding(p->winding);
    WriteGlWinding(reversed, file);
    FreeWinding(reversed);
    return 1;
}

// Writes each portal of the leaves below node once, from the leaf on its front; returns the
// number of polygons written.
static int WriteGlPortals(TreeNode* node, std::FILE* file) {
    int written = 0;
    ForEachLeaf(node, [file, &written](TreeNode* leaf) {
        for (const Portal* p = leaf->portals; p; p = NextPortalInNode(p, leaf)) {
            if (p->adjacent[0] == leaf)
                written += WriteGlPortal(p, file);
        }
    });
    return written;
}

int WriteGlView(Tree* tree, const char* prefix, const char* base_name) {
    std::string path = std::string(prefix) + base_name + ".gl";
    std::printf("Writing %s\n", path.c_str());
    AtomicOutput output;
    if (!TryBeginAtomicOutput(output, path.c_str()))
        FatalError("Couldn't open %s: %s", path.c_str(), std::strerror(errno));
    int written = WriteGlPortals(tree->head_node, output.stream);
    FinishAtomicOutput(output);
    std::printf("%5i c_glfaces\n", written);
    return written;
}
