// The occupant flood: every point entity is dropped into the leaf that holds its origin and the
// open space is flooded from there; a sealed map then has its unreachable outside filled, a
// leaking one gets a trace from the void back to the entity that reached it.
#include "portals/flood.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bsp/bsp_brush.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "portals/portal_walk.h"
#include "portals/portals.h"
#include "portals/tree_walk.h"

namespace {

// A player start may sit slightly inside a brush; it is tried at these offsets, in this order.
constexpr float PLAYER_START_OFFSETS[3] = {-16.0f, 0.0f, 16.0f};

int PlacePlayerStart(TreeNode* head_node, const Vec3& origin, Entity* entity) {
    for (float dx : PLAYER_START_OFFSETS) {
        for (float dy : PLAYER_START_OFFSETS) {
            Vec3 moved{origin.x + dx, origin.y + dy, origin.z};
            if (PlaceEntity(head_node, moved, entity))
                return 1;
        }
    }
    return 0;
}

// Of node's neighbours with a nonzero flood depth below node's own, the portal to the one with
// the smallest depth (the first in list order on ties), or none.
Portal* PortalTowardsStart(const TreeNode* node) {
    Portal* best = nullptr;
    int best_depth = node->flood_depth;
    for (Portal* p = node->portals; p; p = NextPortalInNode(p, node)) {
        const TreeNode* other = OtherNodeOfPortal(p, node);
        if (other->flood_depth != 0 && other->flood_depth < best_depth) {
            best_depth = other->flood_depth;
            best = p;
        }
    }
    return best;
}

}  // namespace

// Depth first through passable portals into leaves not reached yet; a node's depth, one more than
// the depth of the node the flood came from, is set when the flood enters it.
static void FloodOccupancy(TreeNode* node, int depth) {
    node->flood_depth = depth;
    FloodThroughPortals(node, [](const Portal* p, const TreeNode* from, TreeNode* other) {
        if (other->flood_depth != 0 || !Portal_EntityFlood(p))
            return false;
        other->flood_depth = from->flood_depth + 1;
        return true;
    });
}

int PlaceEntity(TreeNode* head_node, const Vec3& origin, Entity* entity) {
    TreeNode* leaf = LocateLeafTieToFront(head_node, origin);
    if (leaf->contents == CONTENTS_SOLID)
        return 0;
    leaf->occupant = entity;
    FloodOccupancy(leaf, 1);
    return 1;
}

int FloodEntities(Tree* tree, CompiledMap& map) {
    VerbosePrint("--- FloodEntities ---\n");
    tree->outside_node.flood_depth = 0;
    bool inside = false;
    for (int i = 1; i < map.num_entities; i++) {
        Entity* entity = &map.entities[i];
        Vec3 origin;
        EntityVector(entity, "origin", origin);
        if (Vec3NearlyEqual(origin, vec3_zero))
            continue;
        origin.z = static_cast<float>(origin.z + 1.0);
        int placed = std::strcmp(EntityValue(entity, "classname"), "info_player_start") == 0
                         ? PlacePlayerStart(tree->head_node, origin, entity)
                         : PlaceEntity(tree->head_node, origin, entity);
        if (placed)
            inside = true;
    }
    if (!inside) {
        VerbosePrint("no entities in open -- no filling\n");
        return 0;
    }
    if (tree->outside_node.flood_depth != 0) {
        VerbosePrint("entity reached from outside -- no filling\n");
        return 0;
    }
    return 1;
}

static FillOutsideCounts FillOutsideLeaves(TreeNode* node) {
    FillOutsideCounts counts;
    ForEachLeaf(node, [&counts](TreeNode* leaf) {
        if (leaf->flood_depth != 0) {
            counts.inside_leafs++;
        } else if (leaf->contents != CONTENTS_SOLID) {
            leaf->contents = CONTENTS_SOLID;
            counts.filled_leafs++;
        } else {
            counts.solid_leafs++;
        }
    });
    return counts;
}

FillOutsideCounts FillOutside(TreeNode* head_node) {
    VerbosePrint("--- FillOutside ---\n");
    FillOutsideCounts counts = FillOutsideLeaves(head_node);
    VerbosePrint("%5i solid leafs\n", counts.solid_leafs);
    VerbosePrint("%5i leafs filled\n", counts.filled_leafs);
    VerbosePrint("%5i inside leafs\n", counts.inside_leafs);
    return counts;
}

void LeakFile(Tree* tree) {
    if (tree->outside_node.flood_depth == 0)
        return;
    VerbosePrint("--- LeakFile ---\n");

    std::string path = std::string(source_name) + ".lin";
    AtomicOutput output;
    if (!TryBeginAtomicOutput(output, path.c_str()))
        FatalError("Couldn't open %s: %s\n", path.c_str(), std::strerror(errno));

    TreeNode* node = &tree->outside_node;
    int count = 0;
    while (node->flood_depth > 1) {
        Portal* p = PortalTowardsStart(node);
        // Every leaf above depth 1 was entered from a shallower neighbour, which keeps its depth
        // or is restamped to 1, so the way back always exists.
        assert(p);
        if (!p)
            break;
        Vec3 center;
        WindingCenter(p->winding, center);
        std::fprintf(output.stream, "%f %f %f\n", center.x, center.y, center.z);
        count++;
        node = OtherNodeOfPortal(p, node);
    }
    Vec3 origin{};
    if (node->occupant)
        EntityVector(node->occupant, "origin", origin);
    std::fprintf(output.stream, "%f %f %f\n", origin.x, origin.y, origin.z);
    VerbosePrint("%5i point linefile\n", count + 1);
    FinishAtomicOutput(output);
}

const Entity* LeakingEntity(Tree* tree) {
    TreeNode* node = &tree->outside_node;
    if (node->flood_depth == 0)
        return nullptr;
    while (node->flood_depth > 1) {
        Portal* p = PortalTowardsStart(node);
        if (!p)
            return nullptr;
        node = OtherNodeOfPortal(p, node);
    }
    return node->occupant;
}
