// The occupant flood: every point entity is dropped into the leaf that holds its origin and the
// open space is flooded from there; a sealed map then has its unreachable outside filled, a
// leaking one gets a trace from the void back to the entity that reached it.
//
// Only the trace needs the depths of the flood, and only a leaking map has one. A tree joined from
// blocks, given several threads, is therefore first flooded for reachability alone, piece by piece
// on the worker threads: each piece labels its components (open leaves joined by passable portals
// inside the piece), the caller joins the components through the portals between pieces and marks
// those that hold an entity, and the pieces stamp their reached leaves. Only when the outside is
// reached is the depth-first flood run, from scratch, so the trace and its depths are those of
// that flood.
#include "portals/flood.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "portals/piece_components.h"
#include "portals/portal_walk.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"
#include "portals/tree_walk.h"

namespace {

// A player start may sit slightly inside a brush; it is tried at these offsets, in this order.
constexpr float PLAYER_START_OFFSETS[3] = {-16.0f, 0.0f, 16.0f};

bool IsOpenLeafAt(TreeNode* head_node, const Vec3& origin, TreeNode** leaf) {
    *leaf = LocateLeafTieToFront(head_node, origin);
    return (*leaf)->contents != CONTENTS_SOLID;
}

// The open leaf an entity is placed in, or none when every place tried is solid.
TreeNode* OpenLeafOfEntity(TreeNode* head_node, Entity* entity, const Vec3& origin) {
    TreeNode* leaf = nullptr;
    if (std::strcmp(EntityValue(entity, "classname"), "info_player_start") != 0)
        return IsOpenLeafAt(head_node, origin, &leaf) ? leaf : nullptr;
    for (float dx : PLAYER_START_OFFSETS) {
        for (float dy : PLAYER_START_OFFSETS) {
            if (IsOpenLeafAt(head_node, Vec3{origin.x + dx, origin.y + dy, origin.z}, &leaf))
                return leaf;
        }
    }
    return nullptr;
}

// The open leaf entity number is placed in; none when it has no origin, stands at the origin of
// the world or every place tried is solid.
TreeNode* OpenLeafOfEntityNumber(TreeNode* head_node, CompiledMap& map, int number) {
    Entity* entity = &map.entities[number];
    Vec3 origin;
    EntityVector(entity, "origin", origin);
    if (Vec3NearlyEqual(origin, vec3_zero))
        return nullptr;
    origin.z = static_cast<float>(origin.z + 1.0);
    return OpenLeafOfEntity(head_node, entity, origin);
}

// Entities whose leaves one work item locates.
constexpr int ENTITIES_PER_ITEM = 64;

struct EntityPlacementRun {
    TreeNode* head_node;
    CompiledMap* map;
    std::vector<TreeNode*> leaves;  // by entity number
};

EntityPlacementRun* running_placement = nullptr;

void PlaceEntitiesOfRun(int32_t n) {
    EntityPlacementRun& run = *running_placement;
    const int first = 1 + n * ENTITIES_PER_ITEM;
    const int end = std::min(run.map->num_entities, first + ENTITIES_PER_ITEM);
    for (int i = first; i < end; i++)
        run.leaves[static_cast<size_t>(i)] = OpenLeafOfEntityNumber(run.head_node, *run.map, i);
}

// The open leaf of every point entity of the map by entity number (none for the world and for
// the entities not placed), located on the worker threads: the tree is only read.
std::vector<TreeNode*> OpenLeavesOfEntities(TreeNode* head_node, CompiledMap& map) {
    EntityPlacementRun run{head_node, &map, {}};
    run.leaves.assign(static_cast<size_t>(std::max(map.num_entities, 1)), nullptr);
    const int items = (map.num_entities - 1 + ENTITIES_PER_ITEM - 1) / ENTITIES_PER_ITEM;
    if (items <= 0)
        return run.leaves;
    const RunPointerScope<EntityPlacementRun> scope(running_placement, &run);
    RunWorkItems(items, 0, PlaceEntitiesOfRun);
    return std::move(run.leaves);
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

// Depth first through passable portals into leaves not reached yet; a node's depth, one more than
// the depth of the node the flood came from, is set when the flood enters it.
void FloodOccupancy(TreeNode* node, int depth) {
    node->flood_depth = depth;
    FloodThroughPortals(node, [](const Portal* p, const TreeNode* from, TreeNode* other) {
        if (other->flood_depth != 0 || !Portal_EntityFlood(p))
            return false;
        other->flood_depth = from->flood_depth + 1;
        return true;
    });
}

// The flood from every placed entity in turn, in table order, depth first; each occupies its
// leaf, the last one placed in a leaf winning. True when some entity was placed.
bool FloodEntitiesDepthFirst(CompiledMap& map, const std::vector<TreeNode*>& entity_leaves) {
    bool inside = false;
    for (size_t i = 0; i < entity_leaves.size(); i++) {
        TreeNode* leaf = entity_leaves[i];
        if (leaf == nullptr)
            continue;
        leaf->occupant = &map.entities[i];
        FloodOccupancy(leaf, 1);
        inside = true;
    }
    return inside;
}

// While the pieces are labelled, an open leaf's flood_depth holds its label (LabelOf).

struct PieceComponents {
    int count = 0;
    std::vector<PieceCrossing> crossings;
};

// Labels the components of the open leaves below root, each flooded through the passable
// portals inside the piece; the passable portals that leave the piece are kept for the caller.
PieceComponents LabelPieceComponents(TreeNode* root, const TreePieces& pieces) {
    PieceComponents result;
    std::vector<TreeNode*> stack;
    ForEachLeaf(root, [&](TreeNode* start) {
        if (start->flood_depth != 0 || start->contents == CONTENTS_SOLID)
            return;
        const int component = result.count++;
        start->flood_depth = LabelOf(component);
        stack.push_back(start);
        while (!stack.empty()) {
            TreeNode* node = stack.back();
            stack.pop_back();
            for (Portal* p = node->portals; p; p = NextPortalInNode(p, node)) {
                // The far side of a crossing is another piece's, which may be labelling it now.
                if (JoinsPieces(p, pieces)) {
                    if (Portal_EntityFlood(p))
                        result.crossings.push_back({p, node, component});
                    continue;
                }
                TreeNode* other = OtherNodeOfPortal(p, node);
                if (other->flood_depth != 0 || !Portal_EntityFlood(p))
                    continue;
                other->flood_depth = LabelOf(component);
                stack.push_back(other);
            }
        }
    });
    return result;
}

// The reachability flood of a tree joined from blocks, shared with its work items.
struct PieceFloodRun {
    const TreePieces* pieces = nullptr;
    std::vector<PieceComponents> components;  // per piece
    std::vector<int> first_component;         // per piece, its first number in the whole tree
    std::vector<char> reached;                // per component of the whole tree
    std::vector<FillOutsideCounts> fill_counts;
};

PieceFloodRun* running_flood = nullptr;

void LabelPieceOfRun(int32_t n) {
    PieceFloodRun& run = *running_flood;
    const auto piece = static_cast<size_t>(n);
    run.components[piece] = LabelPieceComponents(run.pieces->roots[piece], *run.pieces);
}

// Every labelled leaf of the piece gets 1 when its component was reached, else 0.
void StampPieceOfRun(int32_t n) {
    PieceFloodRun& run = *running_flood;
    const auto piece = static_cast<size_t>(n);
    const int first = run.first_component[piece];
    ForEachLeaf(run.pieces->roots[piece], [&run, first](TreeNode* leaf) {
        if (leaf->flood_depth == 0)
            return;
        const int component = first + ComponentOfLabel(leaf->flood_depth);
        leaf->flood_depth = run.reached[static_cast<size_t>(component)] ? 1 : 0;
    });
}

int RunThreads(size_t item_count) {
    return std::max(1, std::min(thread_count, static_cast<int>(item_count)));
}

// Numbers the components of the whole tree, joins them through the portals between pieces and
// marks those the entities' leaves reach; returns the number given to the outside node.
int JoinAndReachComponents(PieceFloodRun& run, Tree* tree,
                           const std::vector<const TreeNode*>& entity_leaves) {
    const size_t piece_count = run.pieces->roots.size();
    run.first_component.resize(piece_count);
    int total = 0;
    for (size_t i = 0; i < piece_count; i++) {
        run.first_component[i] = total;
        total += run.components[i].count;
    }
    const int outside = total;
    ComponentSets sets(total + 1);
    JoinPieceCrossings(run.components, run.first_component, &TreeNode::flood_depth, tree, outside,
                       sets);

    const PieceOfLeaf piece_of_leaf(*run.pieces);
    std::vector<char> set_reached(static_cast<size_t>(total) + 1, 0);
    for (const TreeNode* leaf : entity_leaves) {
        const size_t piece = piece_of_leaf(leaf);
        const int component = run.first_component[piece] + ComponentOfLabel(leaf->flood_depth);
        set_reached[static_cast<size_t>(sets.Find(component))] = 1;
    }
    run.reached.resize(static_cast<size_t>(total) + 1);
    for (int c = 0; c <= total; c++)
        run.reached[static_cast<size_t>(c)] = set_reached[static_cast<size_t>(sets.Find(c))];
    return outside;
}

// Floods a tree joined from blocks for reachability; the depth-first flood follows when the
// outside is reached, so a leak's depths are exact. True when some entity was placed.
bool FloodEntitiesByPieces(Tree* tree, CompiledMap& map,
                           const std::vector<TreeNode*>& entity_leaves) {
    std::vector<const TreeNode*> placed;
    for (size_t i = 0; i < entity_leaves.size(); i++) {
        if (entity_leaves[i] == nullptr)
            continue;
        entity_leaves[i]->occupant = &map.entities[i];
        placed.push_back(entity_leaves[i]);
    }
    if (placed.empty())
        return false;

    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    PieceFloodRun run;
    run.pieces = &pieces;
    run.components.resize(pieces.roots.size());
    const RunPointerScope<PieceFloodRun> scope(running_flood, &run);
    const auto count = static_cast<int32_t>(pieces.roots.size());
    RunWorkItems(count, 0, LabelPieceOfRun);
    const int outside = JoinAndReachComponents(run, tree, placed);
    const bool leaks = run.reached[static_cast<size_t>(outside)] != 0;
    if (leaks)
        std::fill(run.reached.begin(), run.reached.end(), 0);
    RunWorkItems(count, 0, StampPieceOfRun);
    if (leaks)
        FloodEntitiesDepthFirst(map, entity_leaves);
    return true;
}

void FillOutsideLeaf(TreeNode* leaf, FillOutsideCounts& counts) {
    if (leaf->flood_depth != 0) {
        counts.inside_leafs++;
    } else if (leaf->contents != CONTENTS_SOLID) {
        leaf->contents = CONTENTS_SOLID;
        counts.filled_leafs++;
    } else {
        counts.solid_leafs++;
    }
}

FillOutsideCounts FillOutsideLeaves(TreeNode* node) {
    FillOutsideCounts counts;
    ForEachLeaf(node, [&counts](TreeNode* leaf) { FillOutsideLeaf(leaf, counts); });
    return counts;
}

void FillPieceOfRun(int32_t n) {
    PieceFloodRun& run = *running_flood;
    const auto piece = static_cast<size_t>(n);
    run.fill_counts[piece] = FillOutsideLeaves(run.pieces->roots[piece]);
}

FillOutsideCounts FillOutsideByPieces(const Tree* tree) {
    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    PieceFloodRun run;
    run.pieces = &pieces;
    run.fill_counts.resize(pieces.roots.size());
    {
        const RunPointerScope<PieceFloodRun> scope(running_flood, &run);
        RunWorkItems(static_cast<int32_t>(pieces.roots.size()), 0, FillPieceOfRun);
    }
    FillOutsideCounts counts;
    for (const FillOutsideCounts& piece : run.fill_counts) {
        counts.solid_leafs += piece.solid_leafs;
        counts.filled_leafs += piece.filled_leafs;
        counts.inside_leafs += piece.inside_leafs;
    }
    counts.threads = RunThreads(pieces.roots.size());
    return counts;
}

FillOutsideCounts PrintFillOutsideCounts(const FillOutsideCounts& counts) {
    VerbosePrint("%5i solid leafs\n", counts.solid_leafs);
    VerbosePrint("%5i leafs filled\n", counts.filled_leafs);
    VerbosePrint("%5i inside leafs\n", counts.inside_leafs);
    return counts;
}

}  // namespace

int PlaceEntity(TreeNode* head_node, const Vec3& origin, Entity* entity) {
    TreeNode* leaf = nullptr;
    if (!IsOpenLeafAt(head_node, origin, &leaf))
        return 0;
    leaf->occupant = entity;
    FloodOccupancy(leaf, 1);
    return 1;
}

int FloodEntities(Tree* tree, CompiledMap& map) {
    VerbosePrint("--- FloodEntities ---\n");
    tree->outside_node.flood_depth = 0;
    if (thread_count == -1)
        SetDefaultThreadCount();
    // On one thread the depth-first flood is the faster: the pieces' labels and stamps cost more
    // than they save there.
    const bool by_pieces = tree->block_root_count > 0 && thread_count > 1;
    const std::vector<TreeNode*> entity_leaves = OpenLeavesOfEntities(tree->head_node, map);
    const bool inside = by_pieces ? FloodEntitiesByPieces(tree, map, entity_leaves)
                                  : FloodEntitiesDepthFirst(map, entity_leaves);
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

FillOutsideCounts FillOutside(TreeNode* head_node) {
    VerbosePrint("--- FillOutside ---\n");
    return PrintFillOutsideCounts(FillOutsideLeaves(head_node));
}

FillOutsideCounts FillOutside(Tree* tree) {
    if (tree->block_root_count == 0)
        return FillOutside(tree->head_node);
    VerbosePrint("--- FillOutside ---\n");
    if (thread_count == -1)
        SetDefaultThreadCount();
    return PrintFillOutsideCounts(FillOutsideByPieces(tree));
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
