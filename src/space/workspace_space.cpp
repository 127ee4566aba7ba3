#include "space/workspace_space.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "kdtree/exceptions.hpp"
#include "space/polygon_space.hpp"

namespace {

// Both halves of the seed reach the engine, as in WorldSpace.
std::mt19937 seeded_engine(std::uint64_t seed) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seed & 0xffffffffu),
                           static_cast<std::uint32_t>(seed >> 32)};
    return std::mt19937(sequence);
}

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
    if (!workspace_) throw std::invalid_argument("WorkspaceSpace: no workspace");
}

Eigen::MatrixXd WorkspaceSpace::sample_free_space(int n) const { return sample_free_space(n, {}); }

Eigen::MatrixXd WorkspaceSpace::sample_free_space(int n, const Checkpoint& checkpoint) const {
    if (n < 0) throw std::invalid_argument("sample_free_space: n must not be negative");
    if (n > kMaxSamplesPerCall) {
        throw std::length_error("sample_free_space: " + std::to_string(n) +
                                " samples are more than one call may ask for (at most " +
                                std::to_string(kMaxSamplesPerCall) + ")");
    }
    const Eigen::Vector2d low = workspace_->low();
    const Eigen::Vector2d high = workspace_->high();
    const std::lock_guard<std::mutex> lock(engine_mutex_);
    Eigen::MatrixXd samples(n, 2);
    int until_checkpoint = kDrawsPerCheckpoint;
    for (int i = 0; i < n; ++i) {
        Eigen::Vector2d point;
        int draws = 0;
        do {
            if (--until_checkpoint == 0) {
                call_checkpoint(checkpoint);
                until_checkpoint = kDrawsPerCheckpoint;
            }
            point.x() = random_uniform(engine_, low.x(), high.x());
            point.y() = random_uniform(engine_, low.y(), high.y());
            ++draws;
        } while (draws < kMaxDrawsPerSample && !workspace_->point_free(point));
        samples.row(i) = point.transpose();
    }
    return samples;
}

bool WorkspaceSpace::valid_transition(const Eigen::VectorXd& from,
                                      const Eigen::VectorXd& to) const {
    return workspace_->capsule_free(planar(from, "valid_transition"),
                                    planar(to, "valid_transition"), 0.0);
}

double WorkspaceSpace::transition_cost(const Eigen::VectorXd& from,
                                       const Eigen::VectorXd& to) const {
    if (from.size() != to.size()) {
        throw BadStateSizeException("transition_cost: states of lengths " +
                                    std::to_string(from.size()) + " and " +
                                    std::to_string(to.size()));
    }
    const double squared = (to - from).squaredNorm();
    return cost_ == TransitionCost::kLength ? std::sqrt(squared) : squared;
}
