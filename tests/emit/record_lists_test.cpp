// What is gathered of a joined tree's nodes and leaves on several threads against what one
// thread gathers, and the tables written from it: the same bytes, each leaf listing its own
// brushes and faces, and a table limit stopping at the same record with the same text.
#include "emit/record_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bsp/bsp_brush.h"
#include "bsp/tree_maintenance.h"
#include "common/compile_settings.h"
#include "common/thread_count.h"
#include "emit/emit.h"
#include "faces/faces.h"
#include "faces/tjunctions.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"
#include "portals/portals.h"
#include "portals/tree_walk.h"
#include "portals/visible_sides.h"
#include "support/portal_fixtures.h"
#include "support/test_support.h"

namespace {

template <typename Record>
std::string Bytes(const Record* records, int count) {
    return std::string(reinterpret_cast<const char*>(records),
                       static_cast<size_t>(count) * sizeof(Record));
}

// The tables that the emission of a tree writes, as bytes.
struct EmittedTables {
    std::string nodes, leafs, faces, leaffaces, leafbrushes, edges, surfedges;
    int head_node = 0;

    bool operator==(const EmittedTables&) const = default;
};

EmittedTables TablesOf(const CompiledMap& map) {
    return {Bytes(map.nodes, map.numnodes),
            Bytes(map.leafs, map.numleafs),
            Bytes(map.faces, map.numfaces),
            Bytes(map.leaffaces, map.numleaffaces),
            Bytes(map.leafbrushes, map.numleafbrushes),
            Bytes(map.edges, map.numedges),
            Bytes(map.surfedges, map.numsurfedges),
            map.models[map.nummodels].head_node};
}

// How far a run got: the counts of the tables when it ended or stopped.
struct TableCounts {
    int nodes, leafs, faces, leaffaces, leafbrushes, edges, surfedges;

    bool operator==(const TableCounts&) const = default;
};

TableCounts CountsOf(const CompiledMap& map) {
    return {map.numnodes,       map.numleafs, map.numfaces,    map.numleaffaces,
            map.numleafbrushes, map.numedges, map.numsurfedges};
}

// What the face stage made of a portal side: the final faces, and whether the way there went
// through a merge and a cut.
struct FaceTrail {
    std::vector<const Face*> finals;
    bool merged = false;
    bool cut = false;
};

void FollowFace(const Face* f, FaceTrail& trail) {
    if (f->merged_into != nullptr) {
        trail.merged = true;
        FollowFace(f->merged_into, trail);
        return;
    }
    if (f->pieces[0] != nullptr || f->pieces[1] != nullptr) {
        trail.cut = true;
        for (const Face* piece : f->pieces) {
            if (piece != nullptr)
                FollowFace(piece, trail);
        }
        return;
    }
    trail.finals.push_back(f);
}

// Each value once, in the order of first appearance.
std::vector<int> Distinct(const std::vector<int>& values) {
    std::vector<int> kept;
    for (int v : values) {
        if (std::find(kept.begin(), kept.end(), v) == kept.end())
            kept.push_back(v);
    }
    return kept;
}

class RecordListsTest : public TreeTest {
protected:
    // The joined world of the map text as the driver leaves it for the emission: visible sides,
    // faces, T-junctions repaired and solid siblings pruned.
    Tree* EmissionReadyWorld(const std::string& map_text) {
        LoadMapSource(dir_.path(), map_text);
        BeginCompiledMap(compiled_map);
        Tree* tree = Keep(PortalizedBlockWorld());
        EXPECT_GT(tree->block_root_count, 1);
        MarkVisibleSides(tree, map_source, 0, compiled_map.entities[0].brush_count);
        MakeFaces(tree, compiled_map, map_source, FaceOptionsFrom(compile_settings));
        TJunctionStats stats;
        RepairTJunctions(tree->head_node, compiled_map, TJunctionOptionsFrom(compile_settings),
                         stats);
        PruneNodes(tree->head_node);
        first_vertex_count_ = compiled_map.numvertexes;
        return tree;
    }

    // Back to an empty model before the tree is emitted again.
    void RestartModel() {
        BeginCompiledMap(compiled_map);
        compiled_map.numvertexes = first_vertex_count_;
        StartModel(compiled_map, map_source, 0);
    }

    RecordLists GatherAt(const Tree* tree, int threads) {
        thread_count = threads;
        RecordLists lists = GatherRecordLists(tree, map_source);
        thread_count = 1;
        return lists;
    }

    // The lists written as a new model at threads threads (1: the numbering in pre-order).
    EmitStats WriteAt(const RecordLists& lists, int threads, bool no_edge_sharing) {
        RestartModel();
        thread_count = threads;
        const EmitStats stats = WriteBSP(lists, compiled_map, no_edge_sharing);
        thread_count = 1;
        return stats;
    }

    // The record each face of the lists got, in the lists' order.
    static std::vector<int> OutputIndices(const RecordLists& lists) {
        std::vector<int> indices;
        for (const NodeChunk& chunk : lists.chunks) {
            for (const GatheredFace& g : chunk.faces)
                indices.push_back(g.face->output_index);
            for (const Face* f : chunk.faces_without_record)
                indices.push_back(f->output_index);
        }
        return indices;
    }

    // The tables written from the same lists at 2 and 8 threads against those of one thread,
    // with and without shared edges, and the faces' records the same.
    void ExpectSameTablesWrittenOnWorkers(const RecordLists& lists) {
        for (bool no_edge_sharing : {false, true}) {
            SCOPED_TRACE(no_edge_sharing ? "edges not shared" : "edges shared");
            const EmitStats serial = WriteAt(lists, 1, no_edge_sharing);
            const EmittedTables expected = TablesOf(compiled_map);
            const std::vector<int> expected_indices = OutputIndices(lists);
            EXPECT_EQ(serial.threads, 1);
            EXPECT_EQ(serial.parallel, lists.chunks.size() > 1);
            for (int threads : {2, 8}) {
                SCOPED_TRACE(threads);
                const EmitStats stats = WriteAt(lists, threads, no_edge_sharing);
                EXPECT_TRUE(TablesOf(compiled_map) == expected) << "the tables differ";
                EXPECT_EQ(OutputIndices(lists), expected_indices);
                EXPECT_EQ(stats.nodes_with_faces, serial.nodes_with_faces);
                EXPECT_EQ(stats.nodes_without_faces, serial.nodes_without_faces);
                EXPECT_EQ(stats.threads, std::min(threads, static_cast<int>(lists.chunks.size())));
                EXPECT_EQ(stats.parallel, serial.parallel);
            }
        }
    }

    // The tree gathered at 1, 2 and 8 threads, each time the same as on the calling thread, and
    // the tables written from it the same bytes at those thread counts; returns those tables.
    EmittedTables ExpectSameAtEveryThreadCount(const Tree* tree) {
        const RecordLists serial = GatherRecordLists(tree->head_node, map_source);
        ExpectSameTablesWrittenOnWorkers(serial);
        RestartModel();
        WriteBSP(serial, compiled_map, false);
        EmittedTables expected = TablesOf(compiled_map);
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            const RecordLists lists = GatherAt(tree, threads);
            EXPECT_EQ(lists.node_count, serial.node_count);
            EXPECT_EQ(lists.chunks.size(), serial.chunks.size());
            if (lists.chunks.size() != serial.chunks.size())
                continue;
            for (size_t n = 0; n < lists.chunks.size(); ++n) {
                const NodeChunk& chunk = lists.chunks[n];
                const NodeChunk& expected_chunk = serial.chunks[n];
                EXPECT_TRUE(chunk.nodes == expected_chunk.nodes) << "chunk " << n;
                EXPECT_TRUE(chunk.faces == expected_chunk.faces) << "chunk " << n;
                EXPECT_EQ(chunk.faces_without_record, expected_chunk.faces_without_record)
                    << "chunk " << n;
                EXPECT_EQ(chunk.vertices, expected_chunk.vertices) << "chunk " << n;
                EXPECT_EQ(chunk.brushes, expected_chunk.brushes) << "chunk " << n;
                EXPECT_EQ(chunk.leaf_faces, expected_chunk.leaf_faces) << "chunk " << n;
            }
            EXPECT_EQ(lists.threads, std::min<int>(threads, static_cast<int>(lists.chunks.size())));
            EXPECT_EQ(lists.surface_edge_count, serial.surface_edge_count);
            WriteAt(lists, threads, false);
            EXPECT_TRUE(TablesOf(compiled_map) == expected) << "the tables differ";
        }
        return expected;
    }

    // Each leaf record lists its leaf's map brushes once, and, unless solid, the records of the
    // final faces its portals became once; true when a leaf was reached through a merged and a
    // cut face and a leaf holds two fragments of one brush, so that the tree shows both.
    void ExpectEachLeafListsItsOwn(TreeNode* head_node, bool* merged_and_cut,
                                   bool* repeated_brush) {
        int record = 1;
        ForEachLeaf(head_node, [&](TreeNode* leaf) {
            const DiskLeaf& l = compiled_map.leafs[record++];
            std::vector<int> brushes;
            for (const BspBrush* b = leaf->brushlist; b != nullptr; b = b->next)
                brushes.push_back(static_cast<int>(b->map_brush - map_source.mapbrushes));
            const std::vector<int> distinct_brushes = Distinct(brushes);
            *repeated_brush = *repeated_brush || distinct_brushes.size() < brushes.size();
            EXPECT_EQ(std::vector<int>(
                          compiled_map.leafbrushes + l.first_leaf_brush,
                          compiled_map.leafbrushes + l.first_leaf_brush + l.leaf_brush_count),
                      distinct_brushes)
                << "leaf record " << record - 1;
            if (leaf->contents & CONTENTS_SOLID) {
                EXPECT_EQ(l.leaf_face_count, 0);
                return;
            }
            std::vector<int> faces;
            for (Portal* p : PortalsOf(leaf)) {
                const int s = p->adjacent[1] == leaf ? 1 : 0;
                if (p->side_faces[s] == nullptr)
                    continue;
                FaceTrail trail;
                FollowFace(p->side_faces[s], trail);
                *merged_and_cut = *merged_and_cut || (trail.merged && trail.cut);
                for (const Face* f : trail.finals) {
                    if (f->output_index != -1)
                        faces.push_back(f->output_index);
                }
            }
            EXPECT_EQ(
                std::vector<int>(compiled_map.leaffaces + l.first_leaf_face,
                                 compiled_map.leaffaces + l.first_leaf_face + l.leaf_face_count),
                Distinct(faces))
                << "leaf record " << record - 1;
        });
        EXPECT_EQ(record, compiled_map.numleafs);
    }

    ScratchDir dir_;
    int first_vertex_count_ = 1;
};

// Rooms over four by three blocks with pillars, water, detail, furniture and slopes, the plan
// of eight by six cells tiled four times across and twice down: more leaves than a few chunks
// hold.
CellPlan JoinedPlan() {
    const std::vector<std::string> tile = {"#...#.f.", "#.w..#..", "#...d...",
                                           "#..f..r.", "#.#..#..", "#...d..f"};
    CellPlan plan;
    plan.rows.push_back(std::string(34, '#'));
    for (int down = 0; down < 2; ++down) {
        for (const std::string& row : tile)
            plan.rows.push_back("#" + row + row + row + row + "#");
    }
    plan.rows.push_back(std::string(34, '#'));
    plan.cell = 128;
    plan.height = 128;
    plan.x0 = -2176;
    plan.y0 = -1024;
    return plan;
}

std::string JoinedPlanText() {
    const CellPlan plan = JoinedPlan();
    return PlanMapText(plan, {{"info_player_start", CellCenter(plan, 1, 2)}});
}

TEST_F(RecordListsTest, ExamplesEmitTheSameTablesAtEveryThreadCount) {
    for (const char* name : {"room", "room220", "two_rooms", "furnished", "door", "rotating"}) {
        SCOPED_TRACE(name);
        const std::string text = ExampleMapText(name);
        ASSERT_FALSE(text.empty());
        ResetCompileState();
        Tree* tree = EmissionReadyWorld(text);
        ExpectSameAtEveryThreadCount(tree);
        bool merged_and_cut = false;
        bool repeated_brush = false;
        ExpectEachLeafListsItsOwn(tree->head_node, &merged_and_cut, &repeated_brush);
    }
}

// A second fragment of its first brush in every seventh leaf that has fragments, as the merge
// of two solid siblings leaves them.
void RepeatFirstBrushes(TreeNode* head_node) {
    int with_fragments = 0;
    ForEachLeaf(head_node, [&with_fragments](TreeNode* leaf) {
        BspBrush* first = leaf->brushlist;
        if (first == nullptr || with_fragments++ % 7 != 0)
            return;
        BspBrush* again = BoxFragment(first->mins, first->maxs, first->map_brush);
        again->next = first->next;
        first->next = again;
    });
}

TEST_F(RecordListsTest, AJoinedPlanEmitsTheSameTablesAtEveryThreadCount) {
    Tree* tree = EmissionReadyWorld(JoinedPlanText());
    RepeatFirstBrushes(tree->head_node);
    const EmittedTables tables = ExpectSameAtEveryThreadCount(tree);
    EXPECT_GT(compiled_map.numleafs + compiled_map.numnodes, 8 * NODES_PER_CHUNK)
        << "too few chunks for the threads";
    EXPECT_FALSE(tables.leaffaces.empty());
    bool merged_and_cut = false;
    bool repeated_brush = false;
    ExpectEachLeafListsItsOwn(tree->head_node, &merged_and_cut, &repeated_brush);
    EXPECT_TRUE(merged_and_cut) << "no leaf sees a face that was merged and then cut";
    EXPECT_TRUE(repeated_brush) << "no leaf holds two fragments of one brush";
}

// Where a leaf of the first chunk lists its first face: the first open leaf that lists any.
Face** FirstListedLeafFace(RecordLists& lists) {
    NodeChunk& chunk = lists.chunks.front();
    size_t leaf_face = 0;
    for (const GatheredNode& node : chunk.nodes) {
        if (node.planenum != -1)
            continue;
        if (node.face_count > 0 && (node.contents & CONTENTS_SOLID) == 0)
            return &chunk.leaf_faces[leaf_face];
        leaf_face += static_cast<size_t>(node.face_count);
    }
    return nullptr;
}

// A leaf that shows a face no node before it wrote reads what the face held before the
// emission got to it: the tables written on the workers must read the same, or stop as the
// numbering in pre-order stops.
TEST_F(RecordListsTest, ALeafShowingAFaceOfALaterNodeReadsWhatThePreOrderReads) {
    Tree* tree = EmissionReadyWorld(JoinedPlanText());
    RecordLists lists = GatherRecordLists(tree->head_node, map_source);
    ASSERT_GT(lists.chunks.size(), 2u);
    Face** shown = FirstListedLeafFace(lists);
    ASSERT_NE(shown, nullptr);
    Face* const listed = *shown;
    // Faces of the last nodes that hold any, one that gets a record and one that does not.
    Face* later = nullptr;
    Face* later_without_record = nullptr;
    for (auto chunk = lists.chunks.rbegin(); chunk != lists.chunks.rend(); ++chunk) {
        if (later == nullptr && !chunk->faces.empty())
            later = chunk->faces.back().face;
        if (later_without_record == nullptr && !chunk->faces_without_record.empty())
            later_without_record = chunk->faces_without_record.back();
    }
    ASSERT_NE(later, nullptr);
    ASSERT_NE(later_without_record, nullptr);
    Face of_no_node{};  // held by no node of the tree, so the emission never writes it
    struct Case {
        const char* name;
        Face* face;
        int held;  // its output_index before the emission
        const char* message;
    };
    const Case cases[] = {
        {"a record of an earlier model", later, 0, "<no fatal error>"},
        {"no record", later, -1, "<no fatal error>"},
        {"a record not yet written", later, 1 << 20, "Bad leafface"},
        {"a negative record", later, -5, "Bad leafface"},
        {"a face without a record, held", later_without_record, 0, "<no fatal error>"},
        {"a face without a record, never written", later_without_record, -3, "Bad leafface"},
        // -3 is what the face of the second node would hold once the workers had passed it.
        {"a face of no node, an earlier model's record", &of_no_node, 0, "<no fatal error>"},
        {"a face of no node, no record", &of_no_node, -1, "<no fatal error>"},
        {"a face of no node, a negative record", &of_no_node, -3, "Bad leafface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *shown = c.face;
        std::string expected_message;
        TableCounts expected_counts{};
        EmittedTables expected_tables;
        std::vector<int> expected_indices;
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            c.face->output_index = c.held;
            const std::string message = FATAL_MESSAGE_OF(WriteAt(lists, threads, false));
            thread_count = 1;
            if (threads == 1) {
                expected_message = message;
                expected_counts = CountsOf(compiled_map);
                expected_tables = TablesOf(compiled_map);
                expected_indices = OutputIndices(lists);
                EXPECT_EQ(message, c.message);
            }
            EXPECT_EQ(message, expected_message);
            EXPECT_TRUE(CountsOf(compiled_map) == expected_counts) << "stopped at another record";
            if (message == "<no fatal error>") {
                EXPECT_TRUE(TablesOf(compiled_map) == expected_tables) << "the tables differ";
                EXPECT_EQ(OutputIndices(lists), expected_indices);
            }
        }
    }
    *shown = listed;
}

// A table that fills up halfway through the tree stops the emission at the same record, with
// the same text, whether the lists were gathered on one thread or several.
TEST_F(RecordListsTest, ATableLimitStopsAtTheSameRecordAtEveryThreadCount) {
    Tree* tree = EmissionReadyWorld(JoinedPlanText());
    RestartModel();
    WriteBSP(GatherRecordLists(tree->head_node, map_source), compiled_map, false);
    const TableCounts whole = CountsOf(compiled_map);

    struct Case {
        const char* message;
        int* count;
        int limit;
        int used;  // by the whole tree
    };
    const Case cases[] = {
        {"MAX_MAP_LEAFFACES: the map needs more than 65536 leaf faces", &compiled_map.numleaffaces,
         MAX_MAP_LEAFFACES, whole.leaffaces},
        {"MAX_MAP_LEAFBRUSHES: the map needs more than 65536 leaf brushes",
         &compiled_map.numleafbrushes, MAX_MAP_LEAFBRUSHES, whole.leafbrushes},
        {"MAX_MAP_LEAFS: the map needs more than 65536 leafs", &compiled_map.numleafs,
         MAX_MAP_LEAFS, whole.leafs - 1},
        {"numfaces == MAX_MAP_FACES: the map needs more than 65536 faces", &compiled_map.numfaces,
         MAX_MAP_FACES, whole.faces},
        {"numedges == MAX_MAP_EDGES: the map needs more than 128000 edges", &compiled_map.numedges,
         MAX_MAP_EDGES, whole.edges - 1},
        {"numsurfedges == MAX_MAP_SURFEDGES: the map needs more than 256000 surface edges",
         &compiled_map.numsurfedges, MAX_MAP_SURFEDGES, whole.surfedges},
        {"MAX_MAP_NODES: the map needs more than 65536 nodes", &compiled_map.numnodes,
         MAX_MAP_NODES, whole.nodes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_GT(c.used, 2);
        // As if earlier models had filled the table: halfway through the tree, and at the last
        // records, where the tables written on the workers must stop or fit as the numbering in
        // pre-order does.
        for (int taken :
             {c.limit - c.used / 2, c.limit - c.used + 1, c.limit - c.used, c.limit - c.used - 1}) {
            SCOPED_TRACE("taken " + std::to_string(taken));
            std::string expected_message;
            TableCounts stopped_at{};
            EmittedTables expected_tables;
            for (int threads : {0, 1, 2, 8}) {
                SCOPED_TRACE(threads);
                const RecordLists lists = threads == 0
                                              ? GatherRecordLists(tree->head_node, map_source)
                                              : GatherAt(tree, threads);
                RestartModel();
                *c.count += taken;
                thread_count = std::max(threads, 1);
                const std::string message = FATAL_MESSAGE_OF(WriteBSP(lists, compiled_map, false));
                thread_count = 1;
                const EmittedTables tables = TablesOf(compiled_map);
                *c.count -= taken;
                const TableCounts counts = CountsOf(compiled_map);
                if (threads == 0) {
                    expected_message = message;
                    stopped_at = counts;
                    expected_tables = tables;
                }
                EXPECT_EQ(message, expected_message);
                EXPECT_TRUE(counts == stopped_at) << "stopped at another record";
                if (message == "<no fatal error>") {
                    EXPECT_TRUE(tables == expected_tables) << "the tables differ";
                }
            }
            if (taken == c.limit - c.used / 2) {
                EXPECT_EQ(expected_message, c.message);
                EXPECT_LT(stopped_at.nodes + stopped_at.leafs, whole.nodes + whole.leafs)
                    << "stopped after the last record";
            }
        }
    }
}

}  // namespace
