/*
 * Answers a planner's questions about a point in the plane by passing them to a shared, read-only
 * workspace, and prices transitions itself. Sampling advances one seeded engine under a mutex, so
 * each batch continues the sequence where the last stopped; validity and cost use neither.
 */
#include "space/workspace_space.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "kdtree/exceptions.hpp"
#include "space/box_sampling.hpp"

namespace {

// Both halves of the seed reach the engine, as in WorldSpace.
std::mt19937 seeded_engine(std::uint64_t seed) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seed & 0xffffffffu),
                           static_cast<std::uint32_t>(seed >> 32)};
    return std::mt19937(sequence);
}

// Drops coordinates past the second, so (1, 2, 9) becomes (1, 2). The size test comes first
// because Eigen checks indices only while its assertions are enabled.
Eigen::Vector2d planar(const Eigen::VectorXd& state, const char* what) {
    if (state.size() < 2) {
        throw BadStateSizeException(std::string(what) + ": a planar state has 2 coordinates, not " +
                                    std::to_string(state.size()));
    }
    return {state(0), state(1)};
}

}  // namespace

WorkspaceSpace::WorkspaceSpace(std::shared_ptr<const Workspace> workspace, std::uint64_t seed,
                               TransitionCost cost)
    : SearchSpace(2),
      workspace_(std::move(workspace)),
      seed_(seed),
      cost_(cost),
      engine_(seeded_engine(seed)) {
    // Rejecting null here lets the methods dereference the pointer without testing it.
    if (!workspace_) throw std::invalid_argument("WorkspaceSpace: no workspace");
}

Eigen::MatrixXd WorkspaceSpace::sample_free_space(int n) const { return sample_free_space(n, {}); }

Eigen::MatrixXd WorkspaceSpace::sample_free_space(int n, const Checkpoint& checkpoint) const {
    // Held for the whole batch, checkpoint calls included, so a checkpoint must not sample this
    // same space.
    const std::lock_guard<std::mutex> lock(engine_mutex_);
    // The predicate says which points to reject, hence the negation.
    return box_sampling::sample(
        engine_, n, workspace_->low(), workspace_->high(), checkpoint,
        [this](const Eigen::Vector2d& point) { return !workspace_->point_free(point); });
}

bool WorkspaceSpace::valid_transition(const Eigen::VectorXd& from,
                                      const Eigen::VectorXd& to) const {
    return workspace_->capsule_free(planar(from, "valid_transition"),
                                    planar(to, "valid_transition"), 0.0);
}

double WorkspaceSpace::transition_cost(const Eigen::VectorXd& from,
                                       const Eigen::VectorXd& to) const {
    // Unlike valid_transition, the cost counts every coordinate, so the lengths must match before
    // the subtraction.
    if (from.size() != to.size()) {
        throw BadStateSizeException("transition_cost: states of lengths " +
                                    std::to_string(from.size()) + " and " +
                                    std::to_string(to.size()));
    }
    const double squared = (to - from).squaredNorm();
    return cost_ == TransitionCost::kLength ? std::sqrt(squared) : squared;
}
