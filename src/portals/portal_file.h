// The portal file for the visibility tool: the world tree portalized down to its clusters, the
// clusters numbered, their portals written as "PRT1" text, and each leaf's cluster stored into the
// leafs table.
#pragma once

#include <cstdio>

#include "common/threads.h"

struct Tree;
struct TreeNode;
struct CompiledMap;

// Counters of one WritePortalFile.
struct PortalFileCounts {
    int clusters = 0;       // clusters numbered
    int portals = 0;        // portal lines counted
    int leaf_clusters = 0;  // leaf records, from record 1, that received a cluster number
};

// Writes "%s.prt" of the world tree and stores each leaf's cluster into the leaf records of map
// that emission wrote for this tree.
PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map);

// The cluster portals of a world tree, cut on a copy of the tree's nodes down to its cluster
// nodes, made when the tree's nodes are final (after the floods), shaped as pruning will leave
// them when it runs. The copy shares nothing with the tree but the plane table's existing
// entries, which only ever grows, so the cut runs on a thread of its own while faces,
// T-junctions, pruning and emission change the tree's leaves; on a one-thread compile it runs
// when the file is written. The cut's result depends on the copy alone, never on when it runs.
class ClusterPortalCut {
public:
    ClusterPortalCut(const Tree* tree, bool pruned);
    ClusterPortalCut(const ClusterPortalCut&) = delete;
    ClusterPortalCut& operator=(const ClusterPortalCut&) = delete;
    ~ClusterPortalCut();  // Release

    // Waits for the cut (or makes it), and gives the copy with its cluster portals.
    Tree* Finish();
    // Waits for the cut and releases the copy.
    void Release();
    // Waits for the cut and hands the copy to the caller, who then owns it.
    Tree* TakeSkeleton();

private:
    static void CutClusterPortals(Tree* skeleton);
    Tree* skeleton_;
    bool started_ = false;  // the cut runs on task_
    BackgroundTask task_;
};

// WritePortalFile with the portals of cut, which was made of tree before pruning when it was
// pruned since; gives the same file and leaf clusters, and leaves the tree's own portals alone.
PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map, ClusterPortalCut& cut);
void WritePortalRecords(TreeNode* node, std::FILE* file);
// "%i " when value lies within 0.001 of its rounded value, else "%f ".
void WritePortalCoordinate(std::FILE* file, float value);
void PortalizeInsideClusters(TreeNode* node);
