// The portal file for the visibility tool: the world tree portalized down to its clusters, the
// clusters numbered, their portals written as "PRT1" text, and each leaf's cluster stored into the
// leafs table.
#pragma once

#include <cstddef>
#include <cstdio>

#include "portals/portals.h"

struct Tree;
struct TreeNode;
struct CompiledMap;

// Counters of one WritePortalFile.
struct PortalFileCounts {
    int clusters = 0;             // clusters numbered
    int portals = 0;              // portal lines counted
    int leaf_clusters = 0;        // leaf records, from record 1, that received a cluster number
    int threads = 1;              // most threads the cut, the numbering and the lines ran on
    bool parallel = false;        // they ran piece by piece as work items (a copy of a joined tree)
    double serial_seconds = 0.0;  // of the cut, on the calling thread alone
};

// How the portal lines are formatted on the worker threads: in batches of portals_per_batch
// lines, a round of batches_per_thread batches a thread at a time, each round written before the
// next is formatted. Tests lower them.
struct PortalLineBatches {
    size_t portals_per_batch = 256;
    size_t batches_per_thread = 4;
};
extern PortalLineBatches portal_line_batches;

// Writes "%s.prt" of the world tree and stores each leaf's cluster into the leaf records of map
// that emission wrote for this tree.
PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map);

// The cluster portals of a world tree, cut on a copy of the tree's nodes down to its cluster
// nodes, made once the tree's nodes are final (after the floods) and shaped as pruning will leave
// them when it runs. The copy reads only the nodes' planes, contents and detail marks, which no
// later stage changes but pruning (which the copy foresees); the cut, when the file is written,
// reads only the copy and the plane entries it names, and leaves the tree's own portals alone.
// The copy of a joined tree is cut, numbered and written piece by piece on the worker threads.
class ClusterPortalCut {
public:
    ClusterPortalCut(const Tree* tree, bool pruned);
    ClusterPortalCut(const ClusterPortalCut&) = delete;
    ClusterPortalCut& operator=(const ClusterPortalCut&) = delete;
    ~ClusterPortalCut();  // Release

    // The threads the copy was made on: 0 when it was made serially (a tree built in one piece).
    int CopyThreads() const { return copy_threads_; }
    // Cuts the copy's cluster portals unless done, and gives the copy with them.
    Tree* Finish();
    // The threads of the cut Finish made, and the seconds of it on the calling thread alone.
    int CutThreads() const { return cut_counts_.threads; }
    double CutSerialSeconds() const { return cut_counts_.serial_seconds; }
    // Releases the copy.
    void Release();
    // Hands the copy to the caller, who then owns it.
    Tree* TakeSkeleton();

private:
    Tree* skeleton_ = nullptr;
    int copy_threads_ = 0;
    bool cut_done_ = false;
    PortalizeCounts cut_counts_;  // the tiny pieces dropped by the cut are not reported
};

// WritePortalFile with the portals of cut, which was made of tree before pruning when it was
// pruned since; gives the same file and leaf clusters, and leaves the tree's own portals alone.
PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map, ClusterPortalCut& cut);
void WritePortalRecords(TreeNode* node, std::FILE* file);
// "%i " when value lies within 0.001 of its rounded value, else "%f ".
void WritePortalCoordinate(std::FILE* file, float value);
void PortalizeInsideClusters(TreeNode* node);
