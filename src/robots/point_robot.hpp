#pragma once

#include <cstddef>
#include <cstdint>

#include "cspace/validity.hpp"
#include "workspace/workspace.hpp"

// A point robot in any Workspace: a state (x, y) is valid when the workspace calls the point
// free, a straight motion when the segment is free (a capsule of radius 0). On a raster a state
// costs one cell lookup and a motion one walk over the cells it crosses.
class PointRobot : public ValidityChecker {
  public:
    static constexpr int kDimension = 2;

    // Keeps a reference to `workspace`, which must outlive the robot.
    explicit PointRobot(const Workspace& workspace) : workspace_(workspace) {}

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;
    // The workspace's proof, when it has one, that no free path of the robot joins a and b.
    bool separated(const double* a, const double* b) const override;
    // Up to the first invalid motion, in one batch question to the workspace.
    bool all_motions_valid(const double* starts, const double* ends, std::size_t n,
                           std::size_t width) const override;

    const Workspace& workspace() const { return workspace_; }

  private:
    const Workspace& workspace_;
};
