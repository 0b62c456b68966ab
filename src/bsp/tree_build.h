// Building a brush BSP tree from a list of fragments: the scored choice of split planes among the
// fragments' own sides, the fragment cutter shared with CSG and the block clip, and the recursion
// that splits fragment lists and node volumes until no usable side is left.
#pragma once

#include "bsp/bsp_brush.h"
#include "bsp/split_scoring.h"
#include "common/mathlib.h"

struct Plane;

// A node whose candidates times fragments reach this many plane tests scores its candidates on
// idle threads too, one helper for each SPLIT_TESTS_PER_HELPER tests beyond the first (a test
// costs a few nanoseconds, starting a thread tens of microseconds), handing out candidates this
// many at a time.
constexpr long long SPLIT_PARALLEL_MIN_TESTS = 100000;
constexpr long long SPLIT_TESTS_PER_HELPER = 50000;
constexpr int SPLIT_PARALLEL_GRAIN = 8;

// Pieces smaller than this are dropped without a message (float).
constexpr float MIN_PIECE_VOLUME = 1.0f;

// Inner nodes whose split came from a non-visible side; kept only with one thread.
extern int c_nonvis_nodes;

// Split choices whose candidates were scored on idle threads too, since the last reset.
int SharedSplitChoices();

// Builds a tree over the fragments (the list is taken over); the head volume is the given box.
Tree* BrushBSP(BspBrush* list, const Vec3& mins, const Vec3& maxs);
// The side whose plane splits the list best, or none: the first of the best in candidate order,
// whatever the thread count. Fills plane_side of every fragment for the chosen plane and may set
// the node's detail_split.
BrushSide* ChooseSplitSide(BspBrush* list, TreeNode* node);
// Fatal "Tried parent" when an ancestor of node already splits on planenum.
void CheckAncestorPlanes(int planenum, const TreeNode* node);
// True when the plane cuts the node's volume into two pieces: the answer of
// TrialSplitCutsVolume, from the volume's points where they are enough (bsp/volume_cut.h).
bool PlaneSplitsVolume(int planenum, const TreeNode* node);
// True when both pieces of the fragment cut by plane planenum remain; the pieces are released.
bool TrialSplitCutsVolume(const BspBrush& volume, int planenum);
// New front and back lists of the fragments of list (left intact) against the node's plane,
// according to each fragment's plane_side.
void SplitBspBrushList(const BspBrush* list, const TreeNode* node, BspBrush** front,
                       BspBrush** back);
// New front and back pieces of the fragment (left intact) cut by plane planenum; either may be
// none.
void SplitBspBrush(const BspBrush* brush, int planenum, BspBrush** front, BspBrush** back);
// PSIDE_IN_FRONT or PSIDE_BEHIND: the side of the plane the fragment reaches farthest into.
int DominantSideOfBrush(const BspBrush* brush, const Plane& plane);

// Returns the module's counters to their start state.
void ResetTreeBuild();
