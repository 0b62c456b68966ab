/*
 * Prints how the entity flood spreads through the map file named by the environment variable
 * DBG_MAP, to be read by eye, since nothing is asserted. Both tests load the map, build and
 * portalize its world tree and flood it, in that order. The first reports the flood result, and
 * the second walks from the outside node back along falling flood depths.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "common/errors.h"
#include "bsp/bsp_brush.h"
#include "common/paths.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "mapsource/map_parser.h"
#include "portals/flood.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"
TEST(Dbg, Corpus) {
    ResetCompileState();
    const char* name = getenv("DBG_MAP");
    LoadMapFile(name);
    std::snprintf(source_name, sizeof(source_name), "/tmp/h7corpus/single");
    Tree* tree = BuildWorldTree();
    // Widens the tree by 8 units below and above the map, so it has to come before PortalizeTree.
    tree->mins.z = map_mins.z - 8; tree->maxs.z = map_maxs.z + 8;
    PortalizeTree(tree);
    verbose_output = 1;
    int r = FloodEntities(tree);
    printf("flood %d outside depth %d\n", r, tree->outside_node.flood_depth);
    if (!r) LeakFile(tree);
}
#include "geometry/winding.h"
#include "portals/portals.h"
TEST(Dbg, Trace) {
    ResetCompileState();
    LoadMapFile(getenv("DBG_MAP"));
    std::snprintf(source_name, sizeof(source_name), "/tmp/h7corpus/single");
    Tree* tree = BuildWorldTree();
    tree->mins.z = map_mins.z - 8; tree->maxs.z = map_maxs.z + 8;
    PortalizeTree(tree);
    FloodEntities(tree);
    TreeNode* node = &tree->outside_node;
    // Each step moves to a leaf of smaller depth, so the walk ends at depth 1. If the flood never
    // reached the outside, its depth is 0 and nothing is printed.
    while (node->flood_depth > 1) {
        Portal* best = nullptr; int bd = node->flood_depth;
        for (Portal* p = node->portals; p; p = NextPortalInNode(p, node)) {
            TreeNode* o = OtherNodeOfPortal(p, node);
            // Depth 0 means not reached. From depth 5 with neighbours at 0, 4 and 6, the one at 4
            // is taken.
            if (o->flood_depth && o->flood_depth < bd) { bd = o->flood_depth; best = p; }
        }
        TreeNode* o = OtherNodeOfPortal(best, node);
        printf("portal owner plane (%g %g %g) %g pts:", best->plane.normal.x, best->plane.normal.y, best->plane.normal.z, best->plane.dist);
        for (int i = 0; i < best->winding->numpoints; i++) printf(" (%g %g %g)", best->winding->p[i].x, best->winding->p[i].y, best->winding->p[i].z);
        printf("\n -> leaf depth %d contents %x bounds (%g %g %g)-(%g %g %g) frags:", o->flood_depth, o->contents, o->mins.x, o->mins.y, o->mins.z, o->maxs.x, o->maxs.y, o->maxs.z);
        for (BspBrush* b = o->brushlist; b; b = b->next) printf(" %d(c%x)", int(b->map_brush - mapbrushes), b->map_brush->contents);
        printf("\n");
        node = o;
    }
}
