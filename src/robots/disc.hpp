#pragma once

#include <cstddef>
#include <cstdint>

#include "cspace/validity.hpp"
#include "workspace/workspace.hpp"

// A disc of radius R translating in the plane; configurations are its centre (x, y). A state is
// valid when the disc touches no obstacle, a straight motion when the capsule it sweeps touches
// none: both exact, one capsule question each. Radius 0 is a point robot.
class Disc : public ValidityChecker {
  public:
    static constexpr int kDimension = 2;

    // Throws std::invalid_argument unless the radius is finite and not negative. Keeps a
    // reference to `workspace`, which must outlive the robot.
    Disc(const Workspace& workspace, double radius);

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;
    // The workspace's proof, when it has one, that no free path of the robot joins a and b.
    bool separated(const double* a, const double* b) const override;

    double radius() const { return radius_; }
    const Workspace& workspace() const { return workspace_; }

  private:
    const Workspace& workspace_;
    const double radius_;
};
