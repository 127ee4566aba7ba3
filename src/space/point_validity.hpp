#pragma once

#include <cstddef>
#include <cstdint>

#include "cspace/validity.hpp"
#include "space/polygon_space.hpp"

// The point robot of a polygon world on the seam: a state (x, y) is valid when it lies outside
// every obstacle, its boundary included, and a motion when its straight segment touches no
// obstacle anywhere. Both are PolygonSpace's exact segment test (a point is the segment from it
// to itself), so a roadmap built on the seam keeps every guarantee of one built from the space.
class PolygonPointValidity : public ValidityChecker {
  public:
    // `polygons` must outlive the checker.
    explicit PolygonPointValidity(const PolygonSpace& polygons) : polygons_(polygons) {}

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;

  private:
    const PolygonSpace& polygons_;
};
