// Building a brush BSP tree from a list of fragments: the scored choice of split planes among the
// fragments' own sides, the fragment cutter shared with CSG and the block clip, and the recursion
// that splits fragment lists and node volumes until no usable side is left.
#pragma once

#include "bsp/bsp_brush.h"
#include "bsp/split_scoring.h"
#include "common/mathlib.h"

struct CompileSettings;
struct Plane;

// A node whose candidates times fragments reach this many plane tests scores its candidates on
// idle threads too, one helper for each SPLIT_TESTS_PER_HELPER tests beyond the first (a test
// costs a few nanoseconds, starting a thread tens of microseconds), handing out candidates this
// many at a time.
constexpr long long SPLIT_PARALLEL_MIN_TESTS = 100000;
constexpr long long SPLIT_TESTS_PER_HELPER = 50000;
constexpr int SPLIT_PARALLEL_GRAIN = 8;
// A subtree of this many fragments waiting in a build is handed to a thread as soon as one is
// idle, the oldest first (a dense block is otherwise one thread's work).
constexpr int SUBTREE_LEND_MIN_FRAGMENTS = 64;

// Pieces smaller than this are dropped without a message (float).
constexpr float MIN_PIECE_VOLUME = 1.0f;

// The switches of the compile that the tree build reads (TreeBuildOptionsFrom gives the
// compile's; left zero, nothing is a microbrush and nothing is drawn).
struct TreeBuildOptions {
    float micro_volume = 0.0f;    // fragments below this volume draw a microbrush warning
    bool draw_fragments = false;  // send the fragment list of every node visited to the draw server
};

// The tree build's switches as the compile settings set them.
TreeBuildOptions TreeBuildOptionsFrom(const CompileSettings& settings);

// Counts of one tree build, for its report. Each build counts its own, so that a block's report
// does not depend on the blocks built beside it on other threads.
struct TreeBuildStats {
    int nodes = 0;                 // nodes visited, leaves included
    int nonvis_nodes = 0;          // inner nodes whose split came from a non-visible side
    int shared_split_choices = 0;  // split choices scored on several threads
    int lent_subtrees = 0;         // subtrees handed to idle or waiting threads
    int taken_subtrees = 0;        // of those, built by a thread waiting for its own lent ones
};

// Split choices whose candidates were scored on idle threads too, since the last reset.

// Builds a tree over the fragments (the list is taken over); the head volume is the given box.
// Fills stats when given.
Tree* BrushBSP(BspBrush* list, const Vec3& mins, const Vec3& maxs, const TreeBuildOptions& options,
               TreeBuildStats* stats = nullptr);
// The side whose plane splits the list best, or none: the first of the best in candidate order,
// whatever the thread count. Fills plane_side of every fragment for the chosen plane, may set the
// node's detail_split, and counts in stats a split from a non-visible side and a choice scored on
// several threads.
BrushSide* ChooseSplitSide(BspBrush* list, TreeNode* node, TreeBuildStats& stats);
// Fatal "Tried parent" when an ancestor of node already splits on planenum.
void CheckAncestorPlanes(int planenum, const TreeNode* node);
// True when the plane cuts the node's volume into two pieces: the answer of
// TrialSplitCutsVolume, from the volume's points where they are enough (bsp/volume_cut.h).
bool PlaneSplitsVolume(int planenum, const TreeNode* node);
// True when both pieces of the fragment cut by plane planenum remain; the pieces are released.
bool TrialSplitCutsVolume(const BspBrush& volume, int planenum);
// Front and back lists of the fragments of list (taken over) against the node's plane, according
// to each fragment's plane_side: a fragment on one side moves there (its sides on the plane made
// untextured), one that crosses gives way to its pieces, and a flat one on the plane goes.
void SplitBspBrushList(BspBrush* list, const TreeNode* node, BspBrush** front, BspBrush** back);
// New front and back pieces of the fragment (left intact) cut by plane planenum; either may be
// none.
void SplitBspBrush(const BspBrush* brush, int planenum, BspBrush** front, BspBrush** back);
// PSIDE_IN_FRONT or PSIDE_BEHIND: the side of the plane the fragment reaches farthest into.
int DominantSideOfBrush(const BspBrush* brush, const Plane& plane);
