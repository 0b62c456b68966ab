// Fragment lists of map brushes clipped to a block, the carving of overlapping fragments, the
// set operations and contents rule behind it, list utilities and the text map writer.
#include "bsp/csg.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bsp/tree_build.h"
#include "common/errors.h"
#include "geometry/planes.h"
#include "geometry/winding.h"
#include "mapfile/bspfile.h"
#include "mapsource/map_source.h"

namespace {

Vec3 PositiveAxis(int axis) {
    Vec3 v = vec3_zero;
    v[axis] = 1.0f;
    return v;
}

bool OverlapsBoxStrictly(const MapBrush& brush, const Vec3& mins, const Vec3& maxs) {
    for (int j = 0; j < 3; j++) {
        if (!(brush.mins[j] < maxs[j] && brush.maxs[j] > mins[j]))
            return false;
    }
    return true;
}

// A hint side is a split candidate whatever the marking of visible sides found.
int32_t FragmentSideVisible(const BrushSide& map_side) {
    return (map_side.surface_flags & SURF_HINT) ? 1 : map_side.visible;
}

BspBrush* FragmentOfMapBrush(MapBrush& map_brush) {
    BspBrush* b = NewBspBrush(map_brush.numsides);
    b->map_brush = &map_brush;
    b->numsides = map_brush.numsides;
    std::memcpy(static_cast<void*>(b->sides), map_brush.sides,
                static_cast<size_t>(map_brush.numsides) * sizeof(BrushSide));
    for (int j = 0; j < b->numsides; j++) {
        BrushSide& s = b->sides[j];
        s.source_side = &map_brush.sides[j];
        if (s.winding)
            s.winding = CopyWinding(s.winding);
        s.visible = FragmentSideVisible(map_brush.sides[j]);
    }
    b->mins = map_brush.mins;
    b->maxs = map_brush.maxs;
    return b;
}

bool OnClipPlane(int planenum, const ClipBox& box) {
    const int even = planenum & ~1;
    for (int axis = 0; axis < 2; axis++) {
        if (even == box.upper_planes[axis] || even == box.lower_planes[axis])
            return true;
    }
    return false;
}

BspBrush* Push(BspBrush* list, BspBrush* b) {
    b->next = list;
    return b;
}

bool SharesPlaneFacingApart(const BspBrush* a, const BspBrush* b) {
    for (int i = 0; i < a->numsides; i++) {
        for (int j = 0; j < b->numsides; j++) {
            if (a->sides[i].planenum == (b->sides[j].planenum ^ 1))
                return true;
        }
    }
    return false;
}

// The map brush's fragment clipped to the box, or none when nothing of it lies inside.
BspBrush* ClippedFragment(MapBrush& map_brush, const ClipBox& box) {
    if (map_brush.numsides == 0)
        return nullptr;
    if (!OverlapsBoxStrictly(map_brush, box.mins, box.maxs))
        return nullptr;
    return ClipBspBrushToBox(FragmentOfMapBrush(map_brush), box);
}

}  // namespace

ClipBox MakeClipBox(const Vec3& mins, const Vec3& maxs) {
    ClipBox box;
    box.mins = mins;
    box.maxs = maxs;
    for (int axis = 0; axis < 2; axis++) {
        box.upper_planes[axis] = FindFloatPlane(PositiveAxis(axis), maxs[axis]);
        box.lower_planes[axis] = FindFloatPlane(PositiveAxis(axis), mins[axis]);
    }
    return box;
}

BspBrush* BuildBspBrushList(MapSource& source, int first, int end, const Vec3& mins,
                            const Vec3& maxs) {
    return BuildBspBrushList(source, first, end, MakeClipBox(mins, maxs));
}

BspBrush* BuildBspBrushList(MapSource& source, int first, int end, const ClipBox& box) {
    BspBrush* list = nullptr;
    for (int i = first; i < end; i++) {
        BspBrush* b = ClippedFragment(source.mapbrushes[i], box);
        if (b)
            list = Push(list, b);
    }
    return list;
}

bool BoxHasFragments(MapSource& source, int first, int end, const ClipBox& box) {
    for (int i = first; i < end; i++) {
        BspBrush* b = ClippedFragment(source.mapbrushes[i], box);
        if (b) {
            DeleteBspBrush(b);
            return true;
        }
    }
    return false;
}

BspBrush* ClipBspBrushToBox(BspBrush* brush, const ClipBox& box) {
    BspBrush* b = brush;
    for (int axis = 0; axis < 2; axis++) {
        if (b->maxs[axis] > box.maxs[axis]) {
            BspBrush* front = nullptr;
            BspBrush* back = nullptr;
            SplitBspBrush(b, box.upper_planes[axis], &front, &back);
            DeleteBspBrush(b);
            if (front)
                DeleteBspBrush(front);
            b = back;
            if (!b)
                return nullptr;
        }
        if (b->mins[axis] < box.mins[axis]) {
            BspBrush* front = nullptr;
            BspBrush* back = nullptr;
            SplitBspBrush(b, box.lower_planes[axis], &front, &back);
            DeleteBspBrush(b);
            if (back)
                DeleteBspBrush(back);
            b = front;
            if (!b)
                return nullptr;
        }
    }
    // Faces on block borders are never drawn and never chosen as splits.
    for (int i = 0; i < b->numsides; i++) {
        if (OnClipPlane(b->sides[i].planenum, box)) {
            b->sides[i].texinfo = TEXINFO_NONE;
            b->sides[i].visible = 0;
        }
    }
    return b;
}

bool BrushCanBite(const BspBrush* a, const BspBrush* b) {
    const int ca = a->map_brush->contents;
    const int cb = b->map_brush->contents;
    // Detail never cuts structure.
    if ((ca & CONTENTS_DETAIL) && !(cb & CONTENTS_DETAIL))
        return false;
    return (ca & CONTENTS_SOLID) != 0;
}

bool BspBrushesDisjoint(const BspBrush* a, const BspBrush* b) {
    for (int i = 0; i < 3; i++) {
        if (a->mins[i] >= b->maxs[i] || a->maxs[i] <= b->mins[i])
            return true;
    }
    return SharesPlaneFacingApart(a, b);
}

int MergeContents(int a, int b) {
    if ((a | b) & CONTENTS_SOLID)
        return CONTENTS_SOLID;
    return a | b;
}

BspBrush* SubtractBspBrush(BspBrush* a, const BspBrush* b) {
    BspBrush* out = nullptr;
    BspBrush* in = a;
    for (int i = 0; i < b->numsides && in; i++) {
        BspBrush* front = nullptr;
        BspBrush* back = nullptr;
        SplitBspBrush(in, b->sides[i].planenum, &front, &back);
        if (in != a)
            DeleteBspBrush(in);
        if (front)
            out = Push(out, front);
        in = back;
    }
    if (in == a) {
        // b has no sides and encloses nothing.
        return a;
    }
    if (in) {
        // The part of a inside b.
        DeleteBspBrush(in);
        return out;
    }
    DeleteBspBrushList(out);
    return a;
}

BspBrush* IntersectBspBrush(const BspBrush* a, const BspBrush* b) {
    const BspBrush* in = a;
    BspBrush* owned = nullptr;
    for (int i = 0; i < b->numsides && in; i++) {
        BspBrush* front = nullptr;
        BspBrush* back = nullptr;
        SplitBspBrush(in, b->sides[i].planenum, &front, &back);
        if (owned)
            DeleteBspBrush(owned);
        if (front)
            DeleteBspBrush(front);
        owned = back;
        in = back;
    }
    if (!owned)
        return nullptr;
    owned->next = nullptr;
    return owned;
}

PairCarve CarvePair(BspBrush* b1, BspBrush* b2) {
    if (BspBrushesDisjoint(b1, b2))
        return PairCarve{};
    BspBrush* sub1 = nullptr;
    BspBrush* sub2 = nullptr;
    int c1 = CHOP_NOT_MADE;
    int c2 = CHOP_NOT_MADE;
    if (BrushCanBite(b2, b1)) {
        sub1 = SubtractBspBrush(b1, b2);
        if (sub1 == b1)
            return PairCarve{};
        if (!sub1)
            return PairCarve{0, nullptr};  // b1 lies inside b2
        c1 = CountBspBrushes(sub1);
    }
    if (BrushCanBite(b1, b2)) {
        sub2 = SubtractBspBrush(b2, b1);
        if (sub2 == b2) {
            DeleteBspBrushList(sub1);
            return PairCarve{};
        }
        if (!sub2) {
            DeleteBspBrushList(sub1);
            return PairCarve{1, nullptr};  // b2 lies inside b1
        }
        c2 = CountBspBrushes(sub2);
    }
    if (!sub1 && !sub2)
        return PairCarve{};
    // A cut is only accepted when it leaves at most one piece.
    if (c1 > 1 && c2 > 1) {
        DeleteBspBrushList(sub1);
        DeleteBspBrushList(sub2);
        return PairCarve{};
    }
    if (c1 < c2) {
        DeleteBspBrushList(sub2);
        return PairCarve{0, sub1};
    }
    DeleteBspBrushList(sub1);
    return PairCarve{1, sub2};
}

namespace {

// The working list of the chop, in order, with each fragment's box beside it: the scan for the
// fragments that overlap the first reads a compact array instead of following the links, which
// in a dense block is most of the chop. The order is the linked list's exactly: the first
// fragment leaves the front when it is kept, pieces go to the end, and an accepted cut releases
// one fragment and reverses the rest, as CullBspBrushList does.
class ChopList {
public:
    explicit ChopList(BspBrush* list) {
        for (BspBrush* b = list; b; b = b->next)
            Append(b);
    }

    bool Empty() const { return first_ == fragments_.size(); }
    size_t End() const { return fragments_.size(); }
    size_t First() const { return first_; }
    BspBrush* At(size_t i) const { return fragments_[i]; }
    // The boxes apart or touching on some axis: BspBrushesDisjoint's first test.
    bool BoxesApart(size_t i, size_t j) const {
        const Box& a = boxes_[i];
        const Box& b = boxes_[j];
        for (int axis = 0; axis < 3; axis++) {
            if (a.mins[axis] >= b.maxs[axis] || a.maxs[axis] <= b.mins[axis])
                return true;
        }
        return false;
    }

    BspBrush* TakeFirst() { return fragments_[first_++]; }
    // Links the pieces (taken over) after the last fragment, in their order.
    void AppendPieces(BspBrush* pieces) {
        while (pieces) {
            BspBrush* next = pieces->next;
            pieces->next = nullptr;
            Append(pieces);
            pieces = next;
        }
    }
    // Releases the fragment at i; the others, in reverse order.
    void CullReversed(size_t i) {
        DeleteBspBrush(fragments_[i]);
        fragments_.erase(fragments_.begin() + static_cast<std::ptrdiff_t>(i));
        boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(i));
        std::reverse(fragments_.begin() + static_cast<std::ptrdiff_t>(first_), fragments_.end());
        std::reverse(boxes_.begin() + static_cast<std::ptrdiff_t>(first_), boxes_.end());
    }

private:
    struct Box {
        Vec3 mins;
        Vec3 maxs;
    };

    void Append(BspBrush* b) {
        fragments_.push_back(b);
        boxes_.push_back(Box{b->mins, b->maxs});
    }

    std::vector<BspBrush*> fragments_;
    std::vector<Box> boxes_;
    size_t first_ = 0;  // fragments before it are kept
};

// Carves the first fragment of the list against the others in order; true when a cut was taken
// (the list changed), false when nothing bites it any more.
bool CarveFirstFragment(ChopList& work) {
    const size_t i = work.First();
    for (size_t j = i + 1; j < work.End(); j++) {
        if (work.BoxesApart(i, j))
            continue;
        const PairCarve carve = CarvePair(work.At(i), work.At(j));
        if (carve.gone < 0)
            continue;
        work.AppendPieces(carve.pieces);
        work.CullReversed(carve.gone == 0 ? i : j);
        return true;
    }
    return false;
}

}  // namespace

BspBrush* ChopBrushes(BspBrush* list) {
    VerbosePrint("---- ChopBrushes ----\n");
    VerbosePrint("original brushes: %i\n", CountBspBrushes(list));
    if (!list)
        return nullptr;

    ChopList work(list);
    BspBrush* keep = nullptr;
    while (!work.Empty()) {
        if (CarveFirstFragment(work))
            continue;
        // Nothing bites the first fragment any more: it is kept and never compared again.
        BspBrush* b1 = work.TakeFirst();
        b1->next = keep;
        keep = b1;
    }

    VerbosePrint("output brushes: %i\n", CountBspBrushes(keep));
    return keep;
}

BspBrush* AppendBspBrushList(BspBrush* list, BspBrush* tail) {
    while (list) {
        BspBrush* next = list->next;
        list->next = nullptr;
        tail->next = list;
        tail = list;
        list = next;
    }
    return tail;
}

BspBrush* CullBspBrushList(BspBrush* list, BspBrush* x) {
    BspBrush* result = nullptr;
    while (list) {
        BspBrush* next = list->next;
        if (list == x) {
            DeleteBspBrush(list);
        } else {
            result = Push(result, list);
        }
        list = next;
    }
    return result;
}

BspBrush* CopyBspBrushListWithSources(BspBrush* list) {
    BspBrush* result = nullptr;
    for (BspBrush* b = list; b; b = b->next) {
        BspBrush* clone = CloneBspBrush(b);
        for (int i = 0; i < clone->numsides; i++)
            clone->sides[i].source_side = &b->sides[i];
        result = Push(result, clone);
        for (int i = 0; i < b->numsides; i++)
            b->sides[i].visible = 0;
    }
    return result;
}

BspBrush* CopyBspBrushList(const BspBrush* list) {
    BspBrush* head = nullptr;
    BspBrush** tail = &head;
    for (const BspBrush* b = list; b; b = b->next) {
        *tail = CloneBspBrush(b);
        tail = &(*tail)->next;
    }
    *tail = nullptr;
    return head;
}

void RefreshSideVisibility(BspBrush* list, const ClipBox& box) {
    for (BspBrush* b = list; b; b = b->next) {
        for (int i = 0; i < b->numsides; i++) {
            BrushSide& side = b->sides[i];
            if (side.source_side && !OnClipPlane(side.planenum, box))
                side.visible = FragmentSideVisible(*side.source_side);
        }
    }
}

BspBrush* CopyVisibleBspBrushes(const BspBrush* list) {
    BspBrush* result = nullptr;
    for (const BspBrush* b = list; b; b = b->next) {
        bool any_visible = false;
        for (int i = 0; i < b->numsides && !any_visible; i++)
            any_visible = b->sides[i].visible;
        if (any_visible)
            result = Push(result, CloneBspBrush(b));
    }
    return result;
}

namespace {

// Texture name of a side for the text map. Cut-in and border sides have no texinfo record.
const char* SideTextureName(const BrushSide& side, const CompiledMap& map,
                            char (&buffer)[TEXTURE_NAME_SIZE + 1]) {
    if (side.texinfo < 0 || side.texinfo >= map.numtexinfo)
        return TEXINFO_NONE_TEXTURE_NAME;
    // A loaded name may fill all of its bytes without a terminator.
    std::memcpy(buffer, map.texinfo[side.texinfo].texture_name, TEXTURE_NAME_SIZE);
    buffer[TEXTURE_NAME_SIZE] = '\0';
    return buffer;
}

}  // namespace

void WriteBspBrushMap(const char* path, const BspBrush* list, const CompiledMap& map) {
    std::printf("writing %s\n", path);
    FILE* f = std::fopen(path, "wb");
    if (!f)
        FatalError("Can't write %s\b", path);

    std::fprintf(f, "{\n\"classname\" \"worldspawn\"\n");
    for (const BspBrush* b = list; b; b = b->next) {
        std::fprintf(f, "{\n");
        for (int i = 0; i < b->numsides; i++) {
            const BrushSide& s = b->sides[i];
            const Plane& plane = planes[s.planenum];
            Winding* w = BaseWindingForPlane(plane.normal, plane.dist);
            for (int j = 0; j < 3; j++) {
                std::fprintf(f, "( %i %i %i ) ", static_cast<int>(w->p[j].x),
                             static_cast<int>(w->p[j].y), static_cast<int>(w->p[j].z));
            }
            char name[TEXTURE_NAME_SIZE + 1];
            std::fprintf(f, "%s 0 0 0 1 1\n", SideTextureName(s, map, name));
            FreeWinding(w);
        }
        std::fprintf(f, "}\n");
    }
    std::fprintf(f, "}\n");
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed)
        FatalError("File write failure");
}
