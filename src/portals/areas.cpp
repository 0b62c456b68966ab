// Areas: the open space reached by the entity flood is split into areas at the leaves of
// area-portal entities, each such entity records the (at most two) areas it joins, and the areas
// and areaportals tables of the compiled map are built from those records.
#include "portals/areas.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "bsp/bsp_brush.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "common/threads.h"
#include "mapfile/bspfile.h"
#include "mapfile/entities.h"
#include "mapsource/map_brush.h"
#include "portals/piece_components.h"
#include "portals/portal_walk.h"
#include "portals/portals.h"
#include "portals/tree_pieces.h"
#include "portals/tree_walk.h"

namespace {

bool IsAreaPortalLeaf(const TreeNode* node) {
    return node->contents == CONTENTS_AREAPORTAL;
}

// The entity an area-portal leaf belongs to: the owner of its first fragment's map brush. Such a
// leaf takes its contents from its fragments, so it always has one.
int AreaPortalEntityNumber(const TreeNode* leaf) {
    return leaf->brushlist->map_brush->entitynum;
}

// An area-portal leaf met by the spread of area: its entity records the area.
void RecordAreaOfPortal(const TreeNode* leaf, int area, CompiledMap& map) {
    int entity_number = AreaPortalEntityNumber(leaf);
    Entity* e = &map.entities[entity_number];
    if (e->portal_areas[0] == area || e->portal_areas[1] == area)
        return;
    if (e->portal_areas[1]) {
        std::printf("WARNING: areaportal entity %i touches > 2 areas\n", entity_number);
        return;
    }
    e->portal_areas[e->portal_areas[0] ? 1 : 0] = area;
}

// Enters a node for the spread; true when its portals are to be followed.
bool EnterForSpread(TreeNode* node, int area, CompiledMap& map) {
    if (IsAreaPortalLeaf(node)) {
        RecordAreaOfPortal(node, area, map);
        return false;
    }
    if (node->area)
        return false;
    node->area = area;
    return true;
}

// Area-portal records one entity adds to the table: one per area of 1..area_count it touches.
int RecordsOfEntity(const Entity& e, int area_count) {
    int records = 0;
    for (int i = 1; i <= area_count; i++) {
        if (e.portal_areas[0] == i || e.portal_areas[1] == i)
            records++;
    }
    return records;
}

int AreaPortalRecordsNeeded(const CompiledMap& map, int area_count) {
    int records = 1;  // record 0 is reserved
    for (int i = 0; i < map.num_entities; i++) {
        if (map.entities[i].area_portal_number)
            records += RecordsOfEntity(map.entities[i], area_count);
    }
    return records;
}

}  // namespace

void SpreadArea(TreeNode* node, int area, CompiledMap& map) {
    if (!EnterForSpread(node, area, map))
        return;
    FloodThroughPortals(node, [area, &map](const Portal* p, const TreeNode*, TreeNode* other) {
        return Portal_EntityFlood(p) && EnterForSpread(other, area, map);
    });
}

// Whether a leaf may start an area: open, reached by the entity flood and no area portal.
static bool StartsArea(const TreeNode* leaf) {
    return !(leaf->contents & CONTENTS_SOLID) && leaf->flood_depth != 0 && !IsAreaPortalLeaf(leaf);
}

// Starts a new area at every open leaf the entity flood reached and no area holds yet; returns
// the number of areas.
static int StartAreas(TreeNode* node, CompiledMap& map) {
    int area_count = 0;
    ForEachLeaf(node, [&area_count, &map](TreeNode* leaf) {
        if (leaf->area != 0 || !StartsArea(leaf))
            return;
        area_count++;
        SpreadArea(leaf, area_count, map);
    });
    return area_count;
}

// The area of an area-portal leaf no spread gave one: the first its entity joins.
static void AssignPortalLeafArea(TreeNode* leaf, const CompiledMap& map,
                                 std::vector<int>& lone_portals) {
    const int entity_number = AreaPortalEntityNumber(leaf);
    const Entity& e = map.entities[entity_number];
    leaf->area = e.portal_areas[0];
    if (e.portal_areas[1] == 0)
        lone_portals.push_back(entity_number);
}

static void WarnOfLonePortals(const std::vector<int>& lone_portals) {
    for (int entity_number : lone_portals)
        std::printf("WARNING: areaportal entity %i doesn't touch two areas\n", entity_number);
}

static void AssignPortalLeafAreas(TreeNode* node, const CompiledMap& map) {
    std::vector<int> lone_portals;
    ForEachLeaf(node, [&map, &lone_portals](TreeNode* leaf) {
        if (IsAreaPortalLeaf(leaf) && leaf->area == 0)
            AssignPortalLeafArea(leaf, map, lone_portals);
    });
    WarnOfLonePortals(lone_portals);
}

static int NumberAreasDepthFirst(Tree* tree, CompiledMap& map) {
    const int area_count = StartAreas(tree->head_node, map);
    AssignPortalLeafAreas(tree->head_node, map);
    return area_count;
}

namespace {

// The areas of a tree joined from blocks, numbered piece by piece on the worker threads. Each
// piece labels its components: the leaves a spread may enter (open, no area portal) joined by the
// passable portals inside the piece. The caller joins them through the portals between pieces;
// a set of components is an area when one of its leaves may start one, and the areas are
// numbered in the order of their first such leaf, as the walk of the whole tree numbers them.
// While the pieces are labelled, a leaf's area holds -1 - its component's number.

// An area-portal leaf that a component's leaf has a passable portal to.
struct PortalTouch {
    int entity_number;
    int component;
};

struct PieceAreaComponents {
    int count = 0;
    int leaf_count = 0;
    std::vector<int> first_start;  // per component, the piece's leaf rank of its first start
    std::vector<PieceCrossing> crossings;
    std::vector<PortalTouch> touches;
};

bool MayEnter(const TreeNode* leaf) {
    return !(leaf->contents & CONTENTS_SOLID) && !IsAreaPortalLeaf(leaf);
}

void FloodPieceComponent(TreeNode* start, int component, const TreePieces& pieces,
                         PieceAreaComponents& result, std::vector<TreeNode*>& stack) {
    start->area = LabelOf(component);
    stack.push_back(start);
    while (!stack.empty()) {
        TreeNode* node = stack.back();
        stack.pop_back();
        for (Portal* p = node->portals; p; p = NextPortalInNode(p, node)) {
            TreeNode* other = OtherNodeOfPortal(p, node);
            if (!Portal_EntityFlood(p))
                continue;
            if (IsAreaPortalLeaf(other)) {
                result.touches.push_back({AreaPortalEntityNumber(other), component});
            } else if (JoinsPieces(p, pieces)) {
                // The far side is another piece's, which may be labelling it now.
                result.crossings.push_back({p, node, component});
            } else if (other->area == 0) {
                other->area = LabelOf(component);
                stack.push_back(other);
            }
        }
    }
}

PieceAreaComponents LabelPieceAreaComponents(TreeNode* root, const TreePieces& pieces) {
    PieceAreaComponents result;
    std::vector<TreeNode*> stack;
    ForEachLeaf(root, [&](TreeNode* leaf) {
        const int rank = result.leaf_count++;
        if (!MayEnter(leaf))
            return;
        if (leaf->area == 0) {
            result.first_start.push_back(-1);
            FloodPieceComponent(leaf, result.count++, pieces, result, stack);
        }
        int& first = result.first_start[static_cast<size_t>(ComponentOfLabel(leaf->area))];
        if (first == -1 && StartsArea(leaf))
            first = rank;
    });
    return result;
}

struct PieceAreaRun {
    const TreePieces* pieces = nullptr;
    const CompiledMap* map = nullptr;
    std::vector<PieceAreaComponents> components;  // per piece
    std::vector<int> first_component;             // per piece
    std::vector<int> area_of_component;           // 0 for none
    std::vector<std::vector<int>> lone_portals;   // per piece
};

PieceAreaRun* running_areas = nullptr;

void LabelPieceOfRun(int32_t n) {
    PieceAreaRun& run = *running_areas;
    const auto piece = static_cast<size_t>(n);
    run.components[piece] = LabelPieceAreaComponents(run.pieces->roots[piece], *run.pieces);
}

void StampPieceOfRun(int32_t n) {
    PieceAreaRun& run = *running_areas;
    const auto piece = static_cast<size_t>(n);
    const int first = run.first_component[piece];
    ForEachLeaf(run.pieces->roots[piece], [&run, first, piece](TreeNode* leaf) {
        if (leaf->area < 0) {
            const int component = first + ComponentOfLabel(leaf->area);
            leaf->area = run.area_of_component[static_cast<size_t>(component)];
        } else if (IsAreaPortalLeaf(leaf) && leaf->area == 0 && run.map != nullptr) {
            AssignPortalLeafArea(leaf, *run.map, run.lone_portals[piece]);
        }
    });
}

// Joins the pieces' components and numbers the areas; returns the count. The outside node, which
// no walk of the tree meets first, gets the area of its set.
int NumberJoinedComponents(PieceAreaRun& run, Tree* tree) {
    const size_t piece_count = run.pieces->roots.size();
    run.first_component.resize(piece_count);
    std::vector<int> first_leaf(piece_count);
    int total = 0, leaves = 0;
    for (size_t i = 0; i < piece_count; i++) {
        run.first_component[i] = total;
        first_leaf[i] = leaves;
        total += run.components[i].count;
        leaves += run.components[i].leaf_count;
    }
    const int outside = total;
    ComponentSets sets(total + 1);
    JoinPieceCrossings(run.components, run.first_component, &TreeNode::area, tree, outside, sets);

    // Each set's first start in the walk of the whole tree, then the areas in that order.
    std::vector<int> set_start(static_cast<size_t>(total) + 1, -1);
    for (size_t i = 0; i < piece_count; i++) {
        const PieceAreaComponents& piece = run.components[i];
        for (int c = 0; c < piece.count; c++) {
            const int rank = piece.first_start[static_cast<size_t>(c)];
            if (rank == -1)
                continue;
            int& start = set_start[static_cast<size_t>(sets.Find(run.first_component[i] + c))];
            if (start == -1)
                start = first_leaf[i] + rank;  // the pieces come in walk order
        }
    }
    std::vector<std::pair<int, int>> starts;  // (first start, set)
    for (int s = 0; s <= total; s++) {
        if (set_start[static_cast<size_t>(s)] != -1)
            starts.emplace_back(set_start[static_cast<size_t>(s)], s);
    }
    std::sort(starts.begin(), starts.end());
    std::vector<int> area_of_set(static_cast<size_t>(total) + 1, 0);
    for (size_t k = 0; k < starts.size(); k++)
        area_of_set[static_cast<size_t>(starts[k].second)] = static_cast<int>(k) + 1;
    run.area_of_component.resize(static_cast<size_t>(total) + 1);
    for (int c = 0; c <= total; c++)
        run.area_of_component[static_cast<size_t>(c)] =
            area_of_set[static_cast<size_t>(sets.Find(c))];
    return static_cast<int>(starts.size());
}

// Records in the area-portal entities the areas they touch, as the spreads would in the order of
// the areas; false, recording nothing, when one touches more than two (the warnings of that case
// follow the spreads' order of meeting, which only the walk of the whole tree gives).
bool RecordAreasOfPortals(const PieceAreaRun& run, CompiledMap& map) {
    std::vector<std::pair<int, int>> touched;  // (entity, area)
    for (size_t i = 0; i < run.components.size(); i++) {
        for (const PortalTouch& t : run.components[i].touches) {
            const int component = run.first_component[i] + t.component;
            const int area = run.area_of_component[static_cast<size_t>(component)];
            if (area != 0)
                touched.emplace_back(t.entity_number, area);
        }
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    std::vector<std::pair<int, std::array<int, 2>>> recorded;
    for (const auto& [entity_number, area] : touched) {
        if (recorded.empty() || recorded.back().first != entity_number) {
            const Entity& e = map.entities[entity_number];
            recorded.push_back({entity_number, {e.portal_areas[0], e.portal_areas[1]}});
        }
        std::array<int, 2>& areas = recorded.back().second;
        if (areas[0] == area || areas[1] == area)
            continue;
        if (areas[1] != 0)
            return false;
        areas[areas[0] != 0 ? 1 : 0] = area;
    }
    for (const auto& [entity_number, areas] : recorded) {
        map.entities[entity_number].portal_areas[0] = areas[0];
        map.entities[entity_number].portal_areas[1] = areas[1];
    }
    return true;
}

// Numbers the areas and sets threads to the threads used; returns the count.
int NumberAreasByPieces(Tree* tree, CompiledMap& map, int& threads) {
    const TreePieces pieces = CutIntoPieces(tree, thread_count);
    threads = std::max(1, std::min(thread_count, static_cast<int>(pieces.roots.size())));
    PieceAreaRun run;
    run.pieces = &pieces;
    run.components.resize(pieces.roots.size());
    run.lone_portals.resize(pieces.roots.size());
    const RunPointerScope<PieceAreaRun> scope(running_areas, &run);
    const auto count = static_cast<int32_t>(pieces.roots.size());
    RunWorkItems(count, 0, LabelPieceOfRun);
    const int area_count = NumberJoinedComponents(run, tree);
    if (!RecordAreasOfPortals(run, map)) {
        std::fill(run.area_of_component.begin(), run.area_of_component.end(), 0);
        RunWorkItems(count, 0, StampPieceOfRun);
        return NumberAreasDepthFirst(tree, map);
    }
    run.map = &map;
    RunWorkItems(count, 0, StampPieceOfRun);
    const int outside_area = run.area_of_component.back();
    if (outside_area != 0)
        tree->outside_node.area = outside_area;
    for (const std::vector<int>& lone : run.lone_portals)
        WarnOfLonePortals(lone);
    return area_count;
}

}  // namespace

int FloodAreas(Tree* tree, CompiledMap& map) {
    VerbosePrint("--- FloodAreas ---\n");
    if (thread_count == -1)
        SetDefaultThreadCount();
    // On one thread the walk of the whole tree is the faster.
    const bool by_pieces = tree->block_root_count > 0 && thread_count > 1;
    int threads = 1;
    const int area_count =
        by_pieces ? NumberAreasByPieces(tree, map, threads) : NumberAreasDepthFirst(tree, map);
    VerbosePrint("%5i areas\n", area_count);
    // May exceed the table for now: EmitAreaTables refuses that before it writes a record.
    map.numareas = area_count + 1;
    return threads;
}

void EmitAreaTables(CompiledMap& map) {
    const int area_count = map.numareas > 0 ? map.numareas - 1 : 0;
    if (area_count + 1 > MAX_MAP_AREAS)
        StopAtTableLimit("MAX_MAP_AREAS", MAX_MAP_AREAS, "areas");
    // Refused before any record is written, so the table is never filled past its end.
    if (AreaPortalRecordsNeeded(map, area_count) > MAX_MAP_AREAPORTALS)
        StopAtTableLimit("MAX_MAP_AREAPORTALS", MAX_MAP_AREAPORTALS, "area portals");

    map.numareas = area_count + 1;
    int next = 1;
    for (int i = 1; i <= area_count; i++) {
        map.areas[i].first_area_portal = next;
        for (int j = 0; j < map.num_entities; j++) {
            const Entity& e = map.entities[j];
            if (!e.area_portal_number)
                continue;
            if (e.portal_areas[0] == i) {
                map.areaportals[next++] = DiskAreaPortal{e.area_portal_number, e.portal_areas[1]};
            } else if (e.portal_areas[1] == i) {
                map.areaportals[next++] = DiskAreaPortal{e.area_portal_number, e.portal_areas[0]};
            }
        }
        map.areas[i].area_portal_count = next - map.areas[i].first_area_portal;
    }
    map.numareaportals = next;
    VerbosePrint("%5i numareas\n", map.numareas);
    VerbosePrint("%5i numareaportals\n", map.numareaportals);
}
