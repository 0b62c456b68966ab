// Windings: allocation, the base polygon of a plane, clipping, measurement and checks.
#include "geometry/winding.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/block_pool.h"
#include "common/errors.h"
#include "common/thread_count.h"

WindingCounters winding_counters;

namespace {

// Block workers would race on the counters, so they only count with one thread.
bool CountersEnabled() {
    return thread_count == 1;
}

size_t WindingBytes(int count) {
    return sizeof(Winding) + static_cast<size_t>(count) * sizeof(Vec3);
}

// What the clips of this thread are cutting (WindingClipPlace), or none.
thread_local const char* clip_place = nullptr;

[[noreturn]] void TooManyPoints() {
    if (clip_place != nullptr) {
        FatalError("%s: ClipWinding: MAX_POINTS_ON_WINDING", clip_place);
    }
    FatalError("ClipWinding: MAX_POINTS_ON_WINDING");
}

// Per-call classification of a winding's points against a plane. The ring is closed: entry
// numpoints repeats entry 0.
struct ClipSides {
    float dists[MAX_CLIP_WORK_POINTS];
    int sides[MAX_CLIP_WORK_POINTS];
    int counts[3];
};

void ClassifyPoints(const Winding* in, const Vec3& normal, float dist, float epsilon,
                    ClipSides& s) {
    int n = in->numpoints;
    assert(n >= 0);
    // The working arrays hold a ring of at most MAX_POINTS_ON_WINDING points; refusing a larger
    // input here keeps them from being written past.
    if (n > MAX_POINTS_ON_WINDING) {
        TooManyPoints();
    }
    s.counts[SIDE_FRONT] = s.counts[SIDE_BACK] = s.counts[SIDE_ON] = 0;
    for (int i = 0; i < n; i++) {
        float d = PlaneDistance(in->p[i], normal, dist);
        int side = SIDE_ON;
        if (d > epsilon) {
            side = SIDE_FRONT;
        } else if (d < -epsilon) {
            side = SIDE_BACK;
        }
        s.dists[i] = d;
        s.sides[i] = side;
        s.counts[side]++;
    }
    if (n <= 0) {
        return;  // no first point to close the ring with, and no edge reads past the last
    }
    // The entry after the last point repeats the first, so the edge loops need no wrap test.
    s.sides[n] = s.sides[0];
    s.dists[n] = s.dists[0];
}

// The point where the edge p1 -> p2 crosses the plane. On an axial normal the coordinate of that
// axis is the plane distance exactly, so split points on axial planes never drift.
Vec3 SplitPoint(const Vec3& p1, const Vec3& p2, float d1, float d2, const Vec3& normal,
                float dist) {
    float t = static_cast<float>(static_cast<double>(d1) /
                                 (static_cast<double>(d1) - static_cast<double>(d2)));
    Vec3 mid;
    for (int axis = 0; axis < 3; axis++) {
        if (normal[axis] == 1.0f) {
            mid[axis] = dist;
        } else if (normal[axis] == -1.0f) {
            mid[axis] = -dist;
        } else {
            double start = p1[axis];
            mid[axis] = static_cast<float>(start + t * (static_cast<double>(p2[axis]) - start));
        }
    }
    return mid;
}

// The clip outputs under construction; at most two, the second may be absent.
struct ClipOutputs {
    Winding* front;
    Winding* back;
    int capacity;
};

// Released first so a fatal error caught by a test leaves nothing behind.
void FreeClipOutputs(ClipOutputs& out) {
    FreeWinding(out.front);
    FreeWinding(out.back);
}

[[noreturn]] void ClipFailure(ClipOutputs& out, const char* message) {
    FreeClipOutputs(out);
    FatalError("%s", message);
}

void AppendPoint(ClipOutputs& out, Winding* w, const Vec3& point) {
    if (w->numpoints >= out.capacity) {
        ClipFailure(out, "ClipWinding: points exceeded estimate");
    }
    w->p[w->numpoints++] = point;
}

// Walks the ring once, appending on-plane points to both outputs, front and back points to their
// own side, and a split point to both wherever the ring crosses from one side to the other. A
// null back output drops the back points.
void BuildClipOutputs(const Winding* in, const Vec3& normal, float dist, const ClipSides& s,
                      ClipOutputs& out) {
    int n = in->numpoints;
    for (int i = 0; i < n; i++) {
        const Vec3& p1 = in->p[i];
        int side = s.sides[i];
        if (side == SIDE_ON) {
            AppendPoint(out, out.front, p1);
            if (out.back) {
                AppendPoint(out, out.back, p1);
            }
            continue;
        }
        if (side == SIDE_FRONT) {
            AppendPoint(out, out.front, p1);
        } else if (out.back) {
            AppendPoint(out, out.back, p1);
        }
        int next_side = s.sides[i + 1];
        if (next_side == SIDE_ON || next_side == side) {
            continue;
        }
        const Vec3& p2 = in->p[(i + 1) % n];
        Vec3 mid = SplitPoint(p1, p2, s.dists[i], s.dists[i + 1], normal, dist);
        AppendPoint(out, out.front, mid);
        if (out.back) {
            AppendPoint(out, out.back, mid);
        }
    }
    bool front_too_big = out.front->numpoints > MAX_POINTS_ON_WINDING;
    bool back_too_big = out.back && out.back->numpoints > MAX_POINTS_ON_WINDING;
    if (front_too_big || back_too_big) {
        FreeClipOutputs(out);
        TooManyPoints();
    }
}

#ifdef ZONE_EXPENSIVE_CHECKS
constexpr bool CLIP_CHECKS = true;
#else
constexpr bool CLIP_CHECKS = false;
#endif

// Slack of the clip checks: a split point is rounded to float, so it lies on the plane only
// within rounding, as CheckWinding allows for its points.
constexpr double CLIP_CHECK_SLACK = CHECK_WINDING_EPSILON;

[[noreturn]] void ClipCheckFault(const char* fault) {
    FatalError("ClipWinding check: %s", fault);
}

// What a clip must keep whatever its input: a part of a polygon has at least three points, lies
// on its own side of the plane (within the epsilon) and inside the box of the input.
[[maybe_unused]] void CheckClipPart(const Winding* in, const Winding* part, const Vec3& normal,
                                    float dist, float epsilon, int kept_side) {
    if (part->numpoints < 3 && in->numpoints >= 3) {
        ClipCheckFault("a part has fewer than three points");
    }
    if (part->numpoints > MAX_POINTS_ON_WINDING) {
        ClipCheckFault("a part has too many points");
    }
    Vec3 mins;
    Vec3 maxs;
    WindingBounds(in, mins, maxs);
    double reach = epsilon + CLIP_CHECK_SLACK;
    for (int i = 0; i < part->numpoints; i++) {
        double d = PlaneDistance(part->p[i], normal, dist);
        if ((kept_side == SIDE_FRONT && d < -reach) || (kept_side == SIDE_BACK && d > reach)) {
            ClipCheckFault("a point lies on the wrong side of the plane");
        }
        for (int axis = 0; axis < 3; axis++) {
            float value = part->p[i][axis];
            if (value < mins[axis] - CLIP_CHECK_SLACK || value > maxs[axis] + CLIP_CHECK_SLACK) {
                ClipCheckFault("a point lies outside the input's box");
            }
        }
    }
}

// The expensive checks of a clip that cut the input in two; the back part may be absent.
void CheckClipOutputs(const Winding* in, const Vec3& normal, float dist, float epsilon,
                      const ClipOutputs& out) {
    if constexpr (CLIP_CHECKS) {
        CheckClipPart(in, out.front, normal, dist, epsilon, SIDE_FRONT);
        if (out.back) {
            CheckClipPart(in, out.back, normal, dist, epsilon, SIDE_BACK);
        }
    }
}

}  // namespace

WindingClipPlace::WindingClipPlace(const char* place) : previous_(clip_place) {
    clip_place = place;
}

WindingClipPlace::~WindingClipPlace() {
    clip_place = previous_;
}

void ResetWindingCounters() {
    winding_counters = WindingCounters{};
}

Winding* AllocWinding(int capacity) {
    assert(capacity >= 0);
    if (capacity < 0) {
        capacity = 0;
    }
    size_t bytes = WindingBytes(capacity);
    auto* w = static_cast<Winding*>(PoolAllocate(bytes, "AllocWinding"));
    std::memset(w, 0, bytes);
    if (CountersEnabled()) {
        winding_counters.active++;
        if (winding_counters.active > winding_counters.peak) {
            winding_counters.peak = winding_counters.active;
        }
        winding_counters.allocations++;
        winding_counters.points += capacity;
    }
    return w;
}

void FreeWinding(Winding* w) {
    if (!w) {
        return;
    }
    if (w->numpoints == WINDING_FREED_MARK) {
        FatalError("FreeWinding: freed a freed winding");
    }
    if (CountersEnabled()) {
        winding_counters.active--;
    }
    w->numpoints = WINDING_FREED_MARK;
    PoolFree(w);
}

Winding* CopyWinding(const Winding* w) {
    Winding* copy = AllocWinding(w->numpoints);
    std::memcpy(copy, w, WindingBytes(w->numpoints));
    return copy;
}

Winding* ReverseWinding(const Winding* w) {
    int n = w->numpoints;
    Winding* reversed = AllocWinding(n);
    for (int i = 0; i < n; i++) {
        reversed->p[i] = w->p[n - 1 - i];
    }
    reversed->numpoints = n;
    return reversed;
}

Winding* BaseWindingForPlane(const Vec3& normal, float dist) {
    double max = -BASE_WINDING_HALF_SIZE;
    int major = -1;
    for (int axis = 0; axis < 3; axis++) {
        double magnitude = std::fabs(static_cast<double>(normal[axis]));
        if (magnitude > max) {
            max = magnitude;
            major = axis;
        }
    }
    if (major == -1) {
        FatalError("BaseWindingForPlane: no axis found");
    }

    Vec3 vup = major == 2 ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
    double along_normal = Vec3Dot(vup, normal);
    Vec3MulAdd(vup, -along_normal, normal, vup);
    Vec3Normalize(vup, vup);

    Vec3 org;
    Vec3Scale(normal, dist, org);
    Vec3 vright;
    Vec3Cross(vup, normal, vright);
    Vec3Scale(vup, static_cast<float>(BASE_WINDING_HALF_SIZE), vup);
    Vec3Scale(vright, static_cast<float>(BASE_WINDING_HALF_SIZE), vright);

    // Corner signs of vright and vup, in the order that makes the winding face along normal.
    static constexpr int corner_signs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    Winding* w = AllocWinding(4);
    for (int corner = 0; corner < 4; corner++) {
        for (int axis = 0; axis < 3; axis++) {
            double value = static_cast<double>(org[axis]) +
                           corner_signs[corner][0] * static_cast<double>(vright[axis]) +
                           corner_signs[corner][1] * static_cast<double>(vup[axis]);
            w->p[corner][axis] = static_cast<float>(value);
        }
    }
    w->numpoints = 4;
    return w;
}

int SplitWinding(const Winding* in, const Vec3& normal, float dist, float epsilon, Winding** front,
                 Winding** back) {
    ClipSides s;
    ClassifyPoints(in, normal, dist, epsilon, s);
    *front = nullptr;
    *back = nullptr;
    // A winding wholly on the plane goes to the back.
    if (!s.counts[SIDE_FRONT]) {
        return SIDE_BACK;
    }
    if (!s.counts[SIDE_BACK]) {
        return SIDE_FRONT;
    }
    ClipOutputs out;
    out.capacity = in->numpoints + 4;
    out.front = AllocWinding(out.capacity);
    out.back = AllocWinding(out.capacity);
    BuildClipOutputs(in, normal, dist, s, out);
    CheckClipOutputs(in, normal, dist, epsilon, out);
    *front = out.front;
    *back = out.back;
    return SIDE_CROSS;
}

void ClipWinding(const Winding* in, const Vec3& normal, float dist, float epsilon, Winding** front,
                 Winding** back) {
    const int side = SplitWinding(in, normal, dist, epsilon, front, back);
    if (side == SIDE_BACK) {
        *back = CopyWinding(in);
    } else if (side == SIDE_FRONT) {
        *front = CopyWinding(in);
    }
}

void ClipWindingInPlace(Winding** inout, const Vec3& normal, float dist, float epsilon) {
    Winding* in = *inout;
    assert(in);
    ClipSides s;
    ClassifyPoints(in, normal, dist, epsilon, s);
    if (!s.counts[SIDE_FRONT]) {
        FreeWinding(in);
        *inout = nullptr;
        return;
    }
    if (!s.counts[SIDE_BACK]) {
        return;
    }
    ClipOutputs out;
    out.capacity = in->numpoints + 4;
    out.front = AllocWinding(out.capacity);
    out.back = nullptr;
    BuildClipOutputs(in, normal, dist, s, out);
    CheckClipOutputs(in, normal, dist, epsilon, out);
    FreeWinding(in);
    *inout = out.front;
}

Winding* ClipWindingFront(Winding* in, const Vec3& normal, float dist) {
    // The same front part as ClipWinding with epsilon 0.1 followed by freeing the input and the
    // back part, without building the back part at all.
    ClipWindingInPlace(&in, normal, dist, CLIP_FRONT_EPSILON);
    return in;
}

void WindingPlane(const Winding* w, Vec3& normal, float& dist) {
    Vec3 edge1;
    Vec3 edge2;
    Vec3Subtract(w->p[1], w->p[0], edge1);
    Vec3Subtract(w->p[2], w->p[0], edge2);
    Vec3Cross(edge2, edge1, normal);
    Vec3Normalize(normal, normal);
    dist = Vec3Dot(w->p[0], normal);
}

float WindingArea(const Winding* w) {
    float total = 0.0f;
    for (int i = 2; i < w->numpoints; i++) {
        Vec3 d1;
        Vec3 d2;
        Vec3 cross;
        Vec3Subtract(w->p[i - 1], w->p[0], d1);
        Vec3Subtract(w->p[i], w->p[0], d2);
        Vec3Cross(d1, d2, cross);
        total = static_cast<float>(total + 0.5 * Vec3Length(cross));
    }
    return total;
}

void WindingBounds(const Winding* w, Vec3& mins, Vec3& maxs) {
    ClearBounds(mins, maxs);
    for (int i = 0; i < w->numpoints; i++) {
        for (int axis = 0; axis < 3; axis++) {
            float value = w->p[i][axis];
            if (value < mins[axis]) {
                mins[axis] = value;
            }
            if (value > maxs[axis]) {
                maxs[axis] = value;
            }
        }
    }
}

void WindingCenter(const Winding* w, Vec3& center) {
    int n = w->numpoints;
    if (n <= 0) {
        center = vec3_zero;
        return;
    }
    double sum[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < n; i++) {
        for (int axis = 0; axis < 3; axis++) {
            sum[axis] += w->p[i][axis];
        }
    }
    float scale = 1.0f / static_cast<float>(n);
    for (int axis = 0; axis < 3; axis++) {
        center[axis] = static_cast<float>(sum[axis] * scale);
    }
}

namespace {

bool OutOfRange(float coordinate) {
    return coordinate > BASE_WINDING_HALF_SIZE || coordinate < -BASE_WINDING_HALF_SIZE;
}

// True when some point other than point `skip` lies beyond the edge plane by more than the slack.
bool PointBeyondEdge(const Winding* w, int skip, const Vec3& edge_normal, double edge_dist) {
    for (int j = 0; j < w->numpoints; j++) {
        if (j != skip && Vec3Dot(w->p[j], edge_normal) > edge_dist) {
            return true;
        }
    }
    return false;
}

}  // namespace

void CheckWinding(const Winding* w) {
    int n = w->numpoints;
    if (n < 3) {
        FatalError("CheckWinding: %i points", n);
    }
    float area = WindingArea(w);
    if (area < CHECK_WINDING_MIN_AREA) {
        FatalError("CheckWinding: %f area", area);
    }
    Vec3 face_normal;
    float face_dist;
    WindingPlane(w, face_normal, face_dist);
    for (int i = 0; i < n; i++) {
        const Vec3& p1 = w->p[i];
        for (int axis = 0; axis < 3; axis++) {
            if (OutOfRange(p1[axis])) {
                FatalError("CheckFace: BUGUS_RANGE: %f", p1[axis]);
            }
        }
        double d = PlaneDistance(p1, face_normal, face_dist);
        if (d < -CHECK_WINDING_EPSILON || d > CHECK_WINDING_EPSILON) {
            FatalError("CheckWinding: point off plane");
        }
        const Vec3& p2 = w->p[(i + 1) % n];
        Vec3 dir;
        Vec3Subtract(p2, p1, dir);
        if (Vec3Length(dir) < CHECK_WINDING_EPSILON) {
            FatalError("CheckWinding: degenerate edge");
        }
        Vec3 edge_normal;
        Vec3Cross(face_normal, dir, edge_normal);
        Vec3Normalize(edge_normal, edge_normal);
        double edge_dist = static_cast<double>(Vec3Dot(p1, edge_normal)) + CHECK_WINDING_EPSILON;
        if (PointBeyondEdge(w, i, edge_normal, edge_dist)) {
            FatalError("CheckWinding: non-convex");
        }
    }
}

int WindingPlaneSide(const Winding* w, const Vec3& normal, float dist) {
    bool front = false;
    bool back = false;
    for (int i = 0; i < w->numpoints; i++) {
        double d = PlaneDistance(w->p[i], normal, dist);
        if (d < -PLANE_SIDE_EPSILON) {
            if (front) {
                return SIDE_CROSS;
            }
            back = true;
            continue;
        }
        if (d > PLANE_SIDE_EPSILON) {
            if (back) {
                return SIDE_CROSS;
            }
            front = true;
        }
    }
    if (back) {
        return SIDE_BACK;
    }
    if (front) {
        return SIDE_FRONT;
    }
    return SIDE_ON;
}

void RemoveCollinearPoints(Winding* w) {
    int n = w->numpoints;
    if (n <= 0) {
        return;
    }
    // Kept points are compacted towards the front in place. Every decision needs the original
    // neighbours: the next point is never overwritten yet (writes stay at or below the current
    // index), the previous one and the first one are saved before they can be.
    Vec3 first = w->p[0];
    Vec3 previous = w->p[n - 1];
    int kept = 0;
    for (int i = 0; i < n; i++) {
        Vec3 current = w->p[i];
        const Vec3& next = i + 1 < n ? w->p[i + 1] : first;
        Vec3 a;
        Vec3 b;
        Vec3Subtract(next, current, a);
        Vec3Normalize(a, a);
        Vec3Subtract(current, previous, b);
        Vec3Normalize(b, b);
        if (Vec3Dot(a, b) < COLLINEAR_EPSILON) {
            w->p[kept++] = current;
        }
        previous = current;
    }
    if (kept == n) {
        return;
    }
    if (CountersEnabled()) {
        winding_counters.removed_points += n - kept;
    }
    w->numpoints = kept;
}

void PrintWinding(const Winding* w) {
    for (int i = 0; i < w->numpoints; i++) {
        std::printf("(%5.1f, %5.1f, %5.1f)\n", w->p[i].x, w->p[i].y, w->p[i].z);
    }
}
