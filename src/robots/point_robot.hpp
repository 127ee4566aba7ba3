#pragma once

#include <cstddef>
#include <cstdint>

#include "cspace/validity.hpp"
#include "workspace/raster_workspace.hpp"
#include "workspace/workspace.hpp"

// A point robot in any Workspace: a state (x, y) is valid when the workspace calls the point
// free, a straight motion when the segment is free (a capsule of radius 0). On a raster a state
// costs one cell lookup and a motion one walk over the cells it crosses.
class PointRobot : public ValidityChecker {
  public:
    static constexpr int kDimension = 2;

    // Keeps a reference to `workspace`, which must outlive the robot.
    explicit PointRobot(const Workspace& workspace);

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;
    // The motions one at a time, in order, up to the first invalid one, as by default, without
    // a call through valid_motions for each.
    bool all_motions_valid(const double* starts, const double* ends, std::size_t n,
                           std::size_t width) const override;

    const Workspace& workspace() const { return workspace_; }

  private:
    // Whether the segment from (a[0], a[1]) to (b[0], b[1]) is free.
    bool segment_free(const double* a, const double* b) const;

    const Workspace& workspace_;
    // The workspace when it is a RasterWorkspace itself (not a kind derived from it), asked
    // directly, a batch of motions in one call: most motion checks of a roadmap's queries are
    // a point's on a grid, and each would otherwise cost calls through the Workspace's table.
    const RasterWorkspace* raster_ = nullptr;
};
