#pragma once

#include <Eigen/Dense>
#include <chrono>
#include <optional>

#include "common/checkpoint.hpp"
#include "cspace/state_space.hpp"
#include "cspace/validity.hpp"

struct ShortenOptions {
    // Rounds at most; shortening stops earlier once a round gains too little.
    int max_rounds = 40;
    // A round that shortens the path by less than this share of its length ends the shortening.
    double min_gain = 1e-6;
    // Random shortcuts tried per round, per segment of the path.
    int tries_per_segment = 2;
    // Positions tried when a waypoint slides towards a target: 1, 1/2, ..., 2^-(steps-1) of
    // the way, all checked in one call.
    int move_steps = 12;
    // No round starts, and no move of a round, after this time; what was shortened stays.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A path no longer than `path` under the space's metric, with the same ends and never more
// waypoints, every motion of it valid. `path` holds one state per row, start first, and its
// motions are valid. Moves, each kept only when all the motions it makes are valid (checked in
// batches) and it shortens its stretch:
// - skipping waypoints: joining a waypoint straight to the farthest later one it reaches;
// - random shortcuts: joining a point on one segment to a point on another at least two
//   segments on, which replaces the waypoints between by two and may take the path round the
//   other side of an obstacle;
// - sliding: moving a waypoint towards the point between its neighbours, or towards either
//   neighbour, as far as its two motions stay valid.
// Deterministic: the same engine state gives the same path, whenever the work ends before the
// deadline. `checkpoint` is called once per round.
Eigen::MatrixXd shorten_path(const StateSpace& space, const ValidityChecker& validity,
                             const Eigen::MatrixXd& path, Engine& engine,
                             const ShortenOptions& options = {}, const Checkpoint& checkpoint = {});

// The sum of the metric over the path's motions.
double path_length(const StateSpace& space, const Eigen::MatrixXd& path);
