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
    int cut_threads = 1;    // threads the cut of the cluster portals ran on when it was waited for
};

// Writes "%s.prt" of the world tree and stores each leaf's cluster into the leaf records of map
// that emission wrote for this tree.
PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map);

// The cluster portals of a world tree, cut on a copy of the tree's nodes down to its cluster
// nodes, made once the tree's nodes are final (after the floods) and shaped as pruning will leave
// them when it runs. The cut runs on a thread of its own while faces, T-junctions, pruning and
// emission work on the tree (on a one-thread compile, when the file is written), and its result
// cannot depend on that timing: it reads only the copy and the plane entries the copy names,
// which were written before the copy was made and never change (new planes go past them); it
// writes only the copy, its own portals and windings; and with more than one thread it touches
// no shared counter. The file is then written from the copy on the caller, after the join.
class ClusterPortalCut {
public:
    ClusterPortalCut(const Tree* tree, bool pruned);
    ClusterPortalCut(const ClusterPortalCut&) = delete;
    ClusterPortalCut& operator=(const ClusterPortalCut&) = delete;
    ~ClusterPortalCut();  // Release

    // Waits for the cut, or makes it when it was not started (a joined tree's copy then on the
    // worker threads, as the tree was cut), and gives the copy with its cluster portals.
    Tree* Finish();
    // The threads of the cut Finish made (1 for a cut in the background or with one thread).
    int CutThreads() const { return cut_threads_; }
    // Starts the cut on a background thread (the caller's worker threads stay free for its own
    // stages) unless it has started; nothing with one thread.
    void StartInBackground();
    // Waits for the cut and releases the copy.
    void Release();
    // Waits for the cut and hands the copy to the caller, who then owns it.
    Tree* TakeSkeleton();

private:
    enum class CutState { NOT_STARTED, RUNNING, DONE };
    // Returns the threads the cut ran on.
    static int CutClusterPortals(Tree* skeleton, bool on_workers);
    Tree* skeleton_;
    CutState state_ = CutState::NOT_STARTED;  // RUNNING: on task_
    int cut_threads_ = 1;                     // of a cut made by Finish
    BackgroundTask task_;
};

// WritePortalFile with the portals of cut, which was made of tree before pruning when it was
// pruned since; gives the same file and leaf clusters, and leaves the tree's own portals alone.
PortalFileCounts WritePortalFile(Tree* tree, CompiledMap& map, ClusterPortalCut& cut);
void WritePortalRecords(TreeNode* node, std::FILE* file);
// "%i " when value lies within 0.001 of its rounded value, else "%f ".
void WritePortalCoordinate(std::FILE* file, float value);
void PortalizeInsideClusters(TreeNode* node);
