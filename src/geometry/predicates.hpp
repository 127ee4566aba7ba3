#pragma once

#include <Eigen/Dense>
#include <utility>

#include "geometry/polygon.hpp"

// A segment from `first` to `second`. Both points may coincide: a degenerate segment is a point.
using Segment = std::pair<Eigen::Vector2d, Eigen::Vector2d>;

// Contact codes of segments_intersect and segment_intersects_polygon.
inline constexpr int kNoContact = 0;
// The segments meet in a single point, a degenerate segment lying on the other included.
inline constexpr int kPointContact = 1;
// The segments are collinear and an end point of the first lies on the second.
inline constexpr int kCollinearContact = 2;
// (segment_intersects_polygon only) no edge is met and both end points are in the occupied region.
inline constexpr int kInsideOccupied = 3;

// Whether `point` lies in the occupied region of `polygon`: its inside when solid, its outside
// when hollow. Winding number with half-open crossings and no tolerance: a point exactly on an
// edge counts a downward edge but not an upward one, so boundary points are classified
// consistently rather than symmetrically.
bool inside_polygon(const Eigen::Vector2d& point, const Polygon& polygon);

// Whether `point` lies within the extent of `segment`, bounds included: compared on x, or on y
// for a vertical or degenerate segment. Only meaningful for a point already known to be on the
// segment's line; the distance from that line is not looked at.
bool in_segment(const Eigen::Vector2d& point, const Segment& segment);

// How `first` meets `second`: kNoContact, kPointContact or kCollinearContact. Not symmetric:
// collinear segments count only when an end point of `first` lies on `second`, so a `second`
// lying strictly inside `first` gives kNoContact.
int segments_intersect(const Segment& first, const Segment& second);

// The code of the first edge, in ring order, that `segment` meets (segment first, edge second);
// kInsideOccupied when no edge is met and both end points are in the occupied region; otherwise
// kNoContact.
int segment_intersects_polygon(const Segment& segment, const Polygon& polygon);
