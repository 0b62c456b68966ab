// The allocation-free answer to "does this plane cut the node volume", where it is certain.
#include "bsp/volume_cut.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "bsp/tree_build.h"
#include "common/world_limits.h"
#include "geometry/planes.h"
#include "geometry/winding.h"

namespace {

struct Point2 {
    double u;
    double v;
};

bool operator<(const Point2& a, const Point2& b) {
    return a.u < b.u || (a.u == b.u && a.v < b.v);
}

// Twice the signed area of the triangle o, a, b.
double Turn(const Point2& o, const Point2& a, const Point2& b) {
    return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

struct Vec3d {
    double x;
    double y;
    double z;
};

Vec3d ToDouble(const Vec3& v) {
    return {v.x, v.y, v.z};
}

Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Vec3d& a, const Vec3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3d Normalized(const Vec3d& a) {
    const double length = std::sqrt(Dot(a, a));
    return {a.x / length, a.y / length, a.z / length};
}

// The cross-section of the volume in the plane, as points in two coordinates of the plane: the
// crossings of the windings' edges and the points on it. Their hull is the polygon the trial split
// clips out of a square, within rounding.
class CrossSection {
public:
    explicit CrossSection(const Plane& plane) {
        const Vec3d normal = ToDouble(plane.normal);
        const double ax = std::fabs(normal.x);
        const double ay = std::fabs(normal.y);
        const double az = std::fabs(normal.z);
        // The world axis least along the normal gives a well-conditioned first direction.
        const Vec3d axis = ax <= ay && ax <= az ? Vec3d{1, 0, 0}
                           : ay <= az           ? Vec3d{0, 1, 0}
                                                : Vec3d{0, 0, 1};
        u_ = Normalized(Cross(normal, axis));
        v_ = Cross(normal, u_);
    }

    // False when the section holds as many points as it can.
    bool Add(const Vec3d& p) {
        if (count_ == points_.size())
            return false;
        points_[count_++] = Point2{Dot(p, u_), Dot(p, v_)};
        return true;
    }

    // Makes the points their convex hull, counter-clockwise (Andrew's monotone chain).
    void MakeHull() {
        if (count_ < 3)
            return;
        std::sort(points_.begin(), points_.begin() + count_);
        std::array<Point2, 2 * QUICK_CUT_MAX_POINTS + 1> hull;
        size_t h = 0;
        for (size_t i = 0; i < count_; ++i) {
            while (h >= 2 && Turn(hull[h - 2], hull[h - 1], points_[i]) <= 0)
                --h;
            hull[h++] = points_[i];
        }
        for (size_t i = count_ - 1, lower = h + 1; i-- > 0;) {
            while (h >= lower && Turn(hull[h - 2], hull[h - 1], points_[i]) <= 0)
                --h;
            hull[h++] = points_[i];
        }
        count_ = h > 1 ? h - 1 : h;  // the last point repeats the first
        std::copy(hull.begin(), hull.begin() + count_, points_.begin());
    }

    size_t Count() const { return count_; }

    double Area() const {
        double twice = 0.0;
        for (size_t i = 0; i < count_; ++i)
            twice += Turn(points_[0], points_[i], points_[(i + 1) % count_]);
        return 0.5 * twice;
    }

    // The least extent across an edge of the hull: the width of a convex polygon.
    double Width() const {
        double width = HUGE_VAL;
        for (size_t i = 0; i < count_; ++i) {
            const Point2& a = points_[i];
            const Point2& b = points_[(i + 1) % count_];
            const double length = std::hypot(b.u - a.u, b.v - a.v);
            if (length == 0.0)
                continue;
            double extent = 0.0;
            for (size_t k = 0; k < count_; ++k)
                extent = std::max(extent, Turn(a, b, points_[k]) / length);
            width = std::min(width, extent);
        }
        return width;
    }

private:
    Vec3d u_;
    Vec3d v_;
    std::array<Point2, QUICK_CUT_MAX_POINTS> points_;
    size_t count_ = 0;
};

// What one pass over the volume's points gathers beyond the plane reach.
struct VolumeSurvey {
    bool fits = true;    // within the test's point limit and the clips' point limits
    bool inside = true;  // every point inside the world's coordinates
};

// The points of one winding on the plane and the crossings of its edges from front to back.
void SurveyWinding(const Winding& w, const Plane& plane, CrossSection& section,
                   VolumeSurvey& survey) {
    std::array<float, MAX_POINTS_ON_WINDING> d;
    for (int i = 0; i < w.numpoints; ++i) {
        d[i] = PlaneDistance(w.p[i], plane.normal, plane.dist);
        for (int axis = 0; axis < 3; ++axis) {
            if (w.p[i][axis] < -MAX_WORLD_COORD || w.p[i][axis] > MAX_WORLD_COORD)
                survey.inside = false;
        }
    }
    for (int i = 0; i < w.numpoints && survey.fits; ++i) {
        const int j = i + 1 == w.numpoints ? 0 : i + 1;
        const Vec3d p = ToDouble(w.p[i]);
        if (d[i] == 0) {
            survey.fits = section.Add(p);
            continue;
        }
        // The two faces of an edge run along it in opposite directions: the one that runs from
        // front to back gives its crossing, so each crossing comes once (a subset would do too).
        if (d[i] > 0 && d[j] < 0) {
            const Vec3d q = ToDouble(w.p[j]);
            const double t = static_cast<double>(d[i]) / (static_cast<double>(d[i]) - d[j]);
            survey.fits =
                section.Add({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)});
        }
    }
}

VolumeSurvey SurveyVolume(const BspBrush& volume, const Plane& plane, CrossSection& section) {
    VolumeSurvey survey;
    // The trial split clips a square (4 points) by every side, a point more each time at most,
    // and cuts every side's winding; each clip needs room for 4 points more than its input.
    // Within these limits none of them can fail on MAX_POINTS_ON_WINDING.
    if (volume.numsides + 8 > MAX_POINTS_ON_WINDING) {
        survey.fits = false;
        return survey;
    }
    for (int i = 0; i < volume.numsides && survey.fits; ++i) {
        const Winding* w = volume.sides[i].winding;
        if (!w)
            continue;
        if (w->numpoints + 4 > MAX_POINTS_ON_WINDING) {
            survey.fits = false;
            break;
        }
        SurveyWinding(*w, plane, section, survey);
    }
    return survey;
}

}  // namespace

PlaneReach MeasurePlaneReach(const BspBrush& brush, const Plane& plane) {
    PlaneReach reach;
    for (int i = 0; i < brush.numsides; i++) {
        const Winding* w = brush.sides[i].winding;
        if (!w)
            continue;
        for (int j = 0; j < w->numpoints; j++) {
            float d = PlaneDistance(w->p[j], plane.normal, plane.dist);
            if (d > 0 && d > reach.front)
                reach.front = d;
            if (d < 0 && d < reach.back)
                reach.back = d;
        }
    }
    return reach;
}

bool StaysOnOneSide(const PlaneReach& reach) {
    return reach.front < SIDE_SPLIT_EPSILON || reach.back > -SIDE_SPLIT_EPSILON;
}

VolumeCut QuickVolumeCut(const BspBrush& volume, const Plane& plane) {
    const PlaneReach reach = MeasurePlaneReach(volume, plane);
    if (StaysOnOneSide(reach))
        return VolumeCut::MISSES;
    CrossSection section(plane);
    const VolumeSurvey survey = SurveyVolume(volume, plane, section);
    if (!survey.fits || !survey.inside)
        return VolumeCut::UNDECIDED;
    section.MakeHull();
    if (section.Count() < 3)
        return VolumeCut::UNDECIDED;

    // A polygon with at most two edges longer than TINY_EDGE_LENGTH is no wider than its short
    // edges together, and the trial's cross-section has at most numsides + 4 points.
    const double tiny_width = TINY_EDGE_LENGTH * (volume.numsides + 2);
    if (section.Width() <= tiny_width + QUICK_CUT_WIDTH_SLACK)
        return VolumeCut::UNDECIDED;
    // Each piece holds the cone from its deepest point to the cross-section (and so keeps the
    // three sides of that point).
    const double depth = std::min(reach.front, -reach.back);
    const double cone = section.Area() * depth / 3.0;
    if (cone < QUICK_CUT_VOLUME_FACTOR * MIN_PIECE_VOLUME)
        return VolumeCut::UNDECIDED;
    return VolumeCut::CUTS;
}
