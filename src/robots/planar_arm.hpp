#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cspace/validity.hpp"
#include "workspace/workspace.hpp"

// A serial arm of revolute joints fixed at `base` in the plane. Configurations are joint angles
// q_1..q_n, each relative to the link before it (q_1 to the x axis): link i runs from joint i to
// joint i + 1 at the absolute angle q_1 + ... + q_i. Links are capsules of radius width / 2
// around their segments; width 0 makes them plain segments.
//
// A configuration is valid when every link is free of obstacles (touching is a collision) and
// every limited joint is within its limits. The links are not checked against each other: the
// arm may pass through itself.
//
// Motions are the ones JointSpace interpolates and are certified by CertifiedMotion: a turn of
// joint j by dq_j moves no point of link i >= j farther than (the links j..i end to end) * |dq_j|
// and leaves links before j in place, so over a piece of a motion no point of link i moves
// farther than the sum of those terms over the piece, and the arm at the piece's midpoint, each
// link widened by half of its own sum, covers everything the arm sweeps over the piece.
class PlanarArm : public ValidityChecker {
  public:
    using Limits = std::optional<std::pair<double, double>>;

    // Throws std::invalid_argument for a base that is not finite, no links, a length that is not
    // finite and positive, a width that is not finite and not negative, or limits that are not
    // one entry per link, finite with low < high. Keeps a reference to `workspace`, which must
    // outlive the robot.
    PlanarArm(const Workspace& workspace, const Eigen::Vector2d& base, std::vector<double> lengths,
              double width, std::vector<Limits> limits);

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;

    int dimension() const { return static_cast<int>(lengths_.size()); }
    const Eigen::Vector2d& base() const { return base_; }
    const std::vector<double>& lengths() const { return lengths_; }
    double width() const { return width_; }
    const std::vector<Limits>& limits() const { return limits_; }
    const Workspace& workspace() const { return workspace_; }

    // The joints' positions at `angles`: the base, then the end of each link (n + 1 rows).
    Eigen::Matrix<double, Eigen::Dynamic, 2> joints(const double* angles) const;

  private:
    bool within_limits(const double* angles) const;
    // Whether every link at `angles`, widened by `inflation`, is free.
    bool free_at(const double* angles, double inflation) const;
    // Whether every link i at `angles`, widened by scale * weights[i] + inflation, is free.
    bool free_at(const double* angles, double scale, const double* weights, double inflation) const;
    bool motion_free(const double* start, const double* end) const;

    const Workspace& workspace_;
    const Eigen::Vector2d base_;
    const std::vector<double> lengths_;
    const double width_;
    const std::vector<Limits> limits_;
    const std::vector<double> reach_;  // reach_[j]: the arm's length beyond joint j
};

// The length of the arm beyond each joint: how far a unit turn of that joint can move an arm
// point, and so the joint's weight in JointSpace's metric.
std::vector<double> planar_arm_weights(const std::vector<double>& lengths);
