#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>

#include "cspace/validity.hpp"
#include "workspace/workspace.hpp"

// A rigid polygonal body moving in the plane; configurations are poses (x, y, theta) of its own
// frame, in which the footprint is given: the body's points are (x, y) + R(theta) p for the
// points p of the footprint. The motion between two poses is the one SE2Space interpolates:
// (x, y) along a straight line, theta turning the short way round at a constant rate.
//
// A pose is valid when no edge of the placed footprint touches an obstacle and no obstacle lies
// inside it. A motion is certified at once when the capsule of radius r_max (the farthest
// footprint vertex from the frame's origin) round the origin's straight path is free; otherwise
// by CertifiedMotion's bisection, each piece by the region the footprint sweeps when translated
// along the piece at the heading of its middle (exact: its edges at both ends and its vertices'
// traces, and its hull free of obstacles), grown by r_max times half the piece's turn, the most
// the turning moves any point away from it.
class RigidBody : public ValidityChecker {
  public:
    using Ring = Eigen::Matrix<double, Eigen::Dynamic, 2>;

    static constexpr int kDimension = 3;

    // Throws std::invalid_argument unless `footprint` is a simple polygon: at least three
    // finite vertices, no edge meeting another except adjacent ones at their shared vertex, and
    // a non-zero area. Either orientation. Keeps a reference to `workspace`, which must outlive
    // the robot.
    RigidBody(const Workspace& workspace, Ring footprint);

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;

    const Ring& footprint() const { return footprint_; }
    // The farthest footprint vertex from the frame's origin: the weight of theta in SE2Space.
    double radius() const { return radius_; }
    const Workspace& workspace() const { return workspace_; }

    // The footprint placed at `pose` (x, y, theta).
    Ring placed(const double* pose) const;

  private:
    // Whether the footprint at `pose`, every edge grown into a capsule of radius `inflation`,
    // is free.
    bool free_at(const double* pose, double inflation) const;
    bool motion_free(const double* start, const double* end) const;
    // Whether the footprint at `heading`, translated in a straight line from position `a` to
    // `b` (coordinates 0 and 1), grown by `inflation` on every side, sweeps only free space.
    bool swept_free(const double* a, const double* b, double heading, double inflation) const;

    const Workspace& workspace_;
    const Ring footprint_;
    const double radius_;
};

// Throws std::invalid_argument naming `who` unless `ring` is a simple polygon as RigidBody
// requires.
void check_simple_ring(const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring, const char* who);
