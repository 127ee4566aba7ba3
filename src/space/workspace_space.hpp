#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

#include "space/search_space.hpp"
#include "space/world_space.hpp"
#include "workspace/workspace.hpp"

// A point robot in any Workspace, as a search space with a random engine of its own: samples
// are drawn uniformly in the workspace's rectangle and kept when free, a transition is valid
// when its straight segment touches no obstacle (a capsule of radius 0), and costs its length
// or its squared length. The same seed gives the same samples on every run.
class WorkspaceSpace : public SearchSpace {
  public:
    WorkspaceSpace(std::shared_ptr<const Workspace> workspace, std::uint64_t seed,
                   TransitionCost cost);

    // `n` free points, one per row, drawn as box_sampling::sample draws them in the map's
    // rectangle; throws as it does.
    Eigen::MatrixXd sample_free_space(int n) const override;
    Eigen::MatrixXd sample_free_space(int n, const Checkpoint& checkpoint) const override;
    // Only the first two coordinates are read; shorter states are refused with
    // BadStateSizeException.
    bool valid_transition(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const override;
    double transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const override;

    const Workspace& workspace() const { return *workspace_; }
    TransitionCost cost() const { return cost_; }
    std::uint64_t seed() const { return seed_; }

  private:
    const std::shared_ptr<const Workspace> workspace_;
    const std::uint64_t seed_;
    const TransitionCost cost_;
    mutable std::mutex engine_mutex_;
    mutable std::mt19937 engine_;
};
