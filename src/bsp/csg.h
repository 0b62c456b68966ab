// Brush lists and CSG: the fragment list of a block of map brushes clipped to a box, the carving
// of overlapping fragments so that no fragment may still bite another, the set operations and
// the contents rule behind it, list utilities, and a text map writer of fragment lists.
#pragma once

#include "bsp/bsp_brush.h"
#include "common/mathlib.h"

struct CompiledMap;
struct MapSource;

// Piece count of a subtraction that was not made.
constexpr int CHOP_NOT_MADE = 999999;

// A clip box and its four clip planes, all facing +axis: the upper and lower planes of axis x
// ([0]) and y ([1]). Nothing is clipped on z.
struct ClipBox {
    Vec3 mins;
    Vec3 maxs;
    int upper_planes[2];
    int lower_planes[2];
};

// Looks up the four clip planes of the box.
ClipBox MakeClipBox(const Vec3& mins, const Vec3& maxs);

// Fragments of the source's map brushes first to end - 1 that overlap the box strictly, clipped
// to it on x and y (in reverse map order). Each fragment points at its map brush in the source,
// and each of its sides at the map side it stands for (the pieces of a side keep that).
BspBrush* BuildBspBrushList(MapSource& source, int first, int end, const Vec3& mins,
                            const Vec3& maxs);
// The same over a clip box already looked up: it looks up no plane, so it may run while the plane
// table is sealed without adding one.
BspBrush* BuildBspBrushList(MapSource& source, int first, int end, const ClipBox& box);
// True when BuildBspBrushList over the box would return a fragment; clips only until the first
// fragment survives.
bool BoxHasFragments(MapSource& source, int first, int end, const ClipBox& box);
// Cuts the fragment (taken over) back to the clip box on x and y and marks its sides on the clip
// planes untextured and invisible; none when nothing is left.
BspBrush* ClipBspBrushToBox(BspBrush* brush, const ClipBox& box);
// What carving two fragments of the chop's list does, b1 coming first: nothing (gone -1), or
// one of them goes (gone 0 for b1, 1 for b2), its pieces (none when it lies inside the other) to
// be linked at the end of the list.
struct PairCarve {
    int gone = -1;
    BspBrush* pieces = nullptr;
};
PairCarve CarvePair(BspBrush* b1, BspBrush* b2);
// Carves the list (taken over) so that no fragment may still bite another.
BspBrush* ChopBrushes(BspBrush* list);

// New pieces of a outside b; empty when a lies inside b; a itself when they do not overlap.
BspBrush* SubtractBspBrush(BspBrush* a, const BspBrush* b);
// New fragment a ∩ b, or none.
BspBrush* IntersectBspBrush(const BspBrush* a, const BspBrush* b);
// True when the two fragments cannot overlap (boxes apart or touching, or a shared plane facing
// apart).
bool BspBrushesDisjoint(const BspBrush* a, const BspBrush* b);
// True when a may cut space away from b.
bool BrushCanBite(const BspBrush* a, const BspBrush* b);
// Contents of space claimed by both: solid wins, otherwise the union.
int MergeContents(int a, int b);

// Links the list (taken over) after tail in order; returns the last fragment linked, or tail.
BspBrush* AppendBspBrushList(BspBrush* list, BspBrush* tail);
// Releases x and returns the other fragments of the list (taken over) in reverse order.
BspBrush* CullBspBrushList(BspBrush* list, BspBrush* x);
// Clones of the list whose sides stand for the list's sides; the list's own sides become
// invisible.
BspBrush* CopyBspBrushListWithSources(BspBrush* list);
// Clones of the list's fragments in the list's order.
BspBrush* CopyBspBrushList(const BspBrush* list);
// Gives every side of the list's fragments that stands for a map side, and lies on none of the
// box's clip planes, the visibility a fragment of the map brush clipped to the box gets now (the
// map side's, or visible for a hint), as after the map sides were marked again.
void RefreshSideVisibility(BspBrush* list, const ClipBox& box);
// Clones of the fragments with at least one visible side.
BspBrush* CopyVisibleBspBrushes(const BspBrush* list);

// Writes the list as a text map of one world entity; the texture names come from the compiled
// map's texinfo records.
void WriteBspBrushMap(const char* path, const BspBrush* list, const CompiledMap& map);
