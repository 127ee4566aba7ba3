#pragma once

#include <Eigen/Dense>
#include <random>
#include <stdexcept>
#include <string>

#include "common/checkpoint.hpp"

// Points drawn uniformly in an axis-aligned box of the plane and kept only where a space finds
// them free: the sampling every planar space shares, so that each draws alike.
namespace box_sampling {

// Draws per sample after which a refused point is kept anyway, so that sampling a box with no
// free room still ends; such a point has no valid transition, so it joins nothing.
constexpr int kMaxDrawsPerSample = 1000000;
// Most samples one call may ask for (2 GiB of coordinates); more are refused up front with
// std::length_error instead of one enormous allocation: ask in several calls.
constexpr int kMaxSamplesPerCall = 1 << 27;
// Draws between two calls of the checkpoint: a nearly covered box can take a million draws
// per sample, and this keeps a stop request waiting a few milliseconds.
constexpr int kDrawsPerCheckpoint = 10000;

// `n` points, one per row, between `low` and `high`: each the first draw (x before y) that
// `blocked(point)` does not refuse, or the kMaxDrawsPerSample-th. Calls `checkpoint` every
// kDrawsPerCheckpoint draws. Throws std::invalid_argument for a negative `n` and
// std::length_error for more than kMaxSamplesPerCall, naming sample_free_space.
template <typename Blocked>
Eigen::MatrixXd sample(std::mt19937& engine, int n, const Eigen::Vector2d& low,
                       const Eigen::Vector2d& high, const Checkpoint& checkpoint,
                       const Blocked& blocked);

}  // namespace box_sampling

// One uniform draw between `low` and `high` from `engine`.
double random_uniform(std::mt19937& engine, double low, double high);

template <typename Blocked>
Eigen::MatrixXd box_sampling::sample(std::mt19937& engine, const int n, const Eigen::Vector2d& low,
                                     const Eigen::Vector2d& high, const Checkpoint& checkpoint,
                                     const Blocked& blocked) {
    if (n < 0) throw std::invalid_argument("sample_free_space: n must not be negative");
    if (n > kMaxSamplesPerCall) {
        throw std::length_error("sample_free_space: " + std::to_string(n) +
                                " samples are more than one call may ask for (at most " +
                                std::to_string(kMaxSamplesPerCall) + ")");
    }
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
            point.x() = random_uniform(engine, low.x(), high.x());
            point.y() = random_uniform(engine, low.y(), high.y());
            ++draws;
        } while (draws < kMaxDrawsPerSample && blocked(point));
        samples.row(i) = point.transpose();
    }
    return samples;
}
