/*
 * Decides how points and segments lie relative to a polygon's occupied region. The polygon query
 * tries ring edges in turn through the segment query, which solves for the crossing or, for
 * parallel input, falls back on tolerances and the extent test. Only a segment that meets no edge
 * reaches the winding test. No state is kept between calls.
 */
#include "geometry/predicates.hpp"

#include <cmath>

#include "geometry/tolerance.hpp"

namespace {

double cross(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return a.x() * b.y() - a.y() * b.x();
}

}  // namespace

bool inside_polygon(const Eigen::Vector2d& point, const Polygon& polygon) {
    const VertexMatrix& vertices = polygon.vertices();
    const Eigen::Index n = vertices.rows();
    const double px = point.x();
    const double py = point.y();

    int winding = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index next = i + 1 == n ? 0 : i + 1;
        const double ax = vertices(i, 0);
        const double ay = vertices(i, 1);
        const double bx = vertices(next, 0);
        const double by = vertices(next, 1);
        // Positive when the point is left of the directed edge.
        const double t = (bx - ax) * (py - ay) - (px - ax) * (by - ay);
        // An edge counts only if it spans py, lower end included and upper end excluded, so a ring
        // passing through a vertex level with the point is not counted twice. For the ring (0,0),
        // (2,0), (2,2), (0,2) and the point (1,1), only edge 1 counts: winding is 1.
        if (ay <= py) {
            if (by > py && t > 0) {
                ++winding;
            }
        } else if (by <= py && t <= 0) {
            --winding;
        }
    }
    // A clockwise ring winds -1 times round the points inside it, so for a hollow polygon zero
    // means outside, which is occupied.
    return polygon.is_solid() ? winding != 0 : winding == 0;
}

bool in_segment(const Eigen::Vector2d& point, const Segment& segment) {
    const Eigen::Vector2d& a = segment.first;
    const Eigen::Vector2d& b = segment.second;
    if (std::abs(a.x() - b.x()) > kGeometryEpsilon) {
        return (a.x() <= point.x() && point.x() <= b.x()) ||
               (b.x() <= point.x() && point.x() <= a.x());
    }
    return (a.y() <= point.y() && point.y() <= b.y()) || (b.y() <= point.y() && point.y() <= a.y());
}

int segments_intersect(const Segment& first, const Segment& second) {
    const Eigen::Vector2d& p1 = first.first;
    const Eigen::Vector2d& p2 = first.second;
    const Eigen::Vector2d& q1 = second.first;
    const Eigen::Vector2d r = p2 - p1;
    const Eigen::Vector2d s = second.second - q1;
    const Eigen::Vector2d w = p1 - q1;
    // Crossing p1 + u r = q1 + t s with r, then with s, gives the two quotients below. For
    // (0,0)-(2,2) against (0,2)-(2,0) both are -4 / -8 = 0.5.
    const double denominator = cross(r, s);

    if (std::abs(denominator) < kGeometryEpsilon) {
        // Parallel, or at least one segment is a point.
        if (std::abs(cross(r, w)) > kGeometryEpsilon || std::abs(cross(s, w)) > kGeometryEpsilon) {
            return kNoContact;
        }
        const double first_length2 = r.squaredNorm();
        const double second_length2 = s.squaredNorm();
        const bool first_is_point = first_length2 < kGeometryEpsilon;
        const bool second_is_point = second_length2 < kGeometryEpsilon;
        if (first_is_point && second_is_point) {
            return w.squaredNorm() < kGeometryEpsilon ? kPointContact : kNoContact;
        }
        // The extent test is enough here, because the cross products above have already placed the
        // point on the other segment's line.
        if (first_is_point) {
            return in_segment(p1, second) ? kPointContact : kNoContact;
        }
        if (second_is_point) {
            return in_segment(q1, first) ? kPointContact : kNoContact;
        }
        // Collinear: only the end points of the first segment are tried against the second.
        return in_segment(p1, second) || in_segment(p2, second) ? kCollinearContact : kNoContact;
    }

    // The lines cross; both parameters must fall in [0, 1], end points included.
    const double t = cross(r, w) / denominator;  // along the second segment
    if (t < 0 || t > 1) {
        return kNoContact;
    }
    const double u = cross(s, w) / denominator;  // along the first segment
    if (u < 0 || u > 1) {
        return kNoContact;
    }
    return kPointContact;
}

int segment_intersects_polygon(const Segment& segment, const Polygon& polygon) {
    const VertexMatrix& vertices = polygon.vertices();
    const Eigen::Index n = vertices.rows();
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index next = i + 1 == n ? 0 : i + 1;
        const Segment edge(vertices.row(i).transpose(), vertices.row(next).transpose());
        const int contact = segments_intersect(segment, edge);
        // Later edges are not tried: on the square (0,0), (2,0), (2,2), (0,2), the segment
        // (2,0)-(2,1) gets kPointContact from edge 0, although edge 1 is collinear with it.
        if (contact > kNoContact) {
            return contact;
        }
    }
    if (inside_polygon(segment.first, polygon) && inside_polygon(segment.second, polygon)) {
        return kInsideOccupied;
    }
    return kNoContact;
}
