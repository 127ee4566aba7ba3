#pragma once

#include <Eigen/Dense>

#include "cspace/state_space.hpp"
#include "cspace/validity.hpp"
#include "planners/termination.hpp"

struct ShortenOptions {
    // Rounds at most; shortening stops earlier once a round gains too little.
    int max_rounds = 40;
    // A round that shortens the path by less than this share of its length ends the shortening.
    // Each round gains about a fifth of the one before, so the round after one that gains less
    // than this would gain a few hundredths of a percent, at the cost of any other: on the long
    // paths of a maze with corridors 4 cells wide, stopping here (with the settings below)
    // took about half the time of a stop at a hundredth of a percent, for paths 0.04% longer
    // in sum.
    double min_gain = 3e-3;
    // Random shortcuts tried per round, per segment of the path. Where corridors wind, nearly
    // every draw joins two stretches a wall lies between; the later rounds draw again.
    int tries_per_segment = 1;
    // Positions a waypoint may slide to towards a target: 1, 1/2, ..., 2^-(steps-1) of the
    // way; the farthest valid one is found by halving the list.
    int move_steps = 12;
    // Halvings of the gap between the farthest valid position of a slide and the failed one
    // before it; 0 keeps waypoints on the positions above. The fourth gained less than the
    // checks it cost would gain in the next round.
    int refine_steps = 3;
    // Waypoints ahead a skip looks at first; while the farthest of them is reached it looks
    // twice as far, so a skip costs checks in proportion to how far it gets, not to the length
    // of the path (a long path through a maze would otherwise ask for every pair).
    int skip_window = 8;
    // Whether each round also straightens single coordinates over stretches of the path
    // (partial shortcuts, see shorten_path): for joint spaces, where a detour often lies in a
    // joint or two while the others move as they should.
    bool partial_shortcuts = false;
    // Passes, after the rounds, that cut the path's turns (see shorten_path); 0 cuts none. A
    // body's shortest way round an obstacle's corner is an arc, which one waypoint follows
    // only by its two tangents: each pass halves the turns, and the part of the length the
    // tangents add falls to about a fifth, then a quarter of that. A point turns exactly at
    // corners, where no cut is valid: for it a pass would only spend checks.
    int corner_passes = 0;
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
//   neighbour, as far as its two motions stay valid;
// - with options.partial_shortcuts, straightening one coordinate over a stretch: the waypoints
//   strictly inside a random stretch take, in one random coordinate only, the value the straight
//   motion between the stretch's ends has at their share of its length (for an angle, the
//   straight motion may turn the other way round, which switches the path's route in that joint).
// After the rounds, with options.corner_passes, each pass cuts turns: a waypoint becomes two,
// equally far from it along its two motions, as far as the motion between them stays valid.
// Cuts spend only waypoints that the rounds removed, so the path still has no more than
// `path`, and a pass stops when none are left.
// Deterministic: the same engine state gives the same path, unless `stop` cuts it short.
//
// `stop`'s deadline ends the shortening early with the path as the moves made so far left it;
// one pass of skipping always runs, as it costs little and gains most on a long roadmap path.
// Its checkpoint is called now and then; its node budget is not used.
Eigen::MatrixXd shorten_path(const StateSpace& space, const ValidityChecker& validity,
                             const Eigen::MatrixXd& path, Engine& engine,
                             const ShortenOptions& options = {}, const Termination& stop = {});

// The sum of the metric over the path's motions.
double path_length(const StateSpace& space, const Eigen::MatrixXd& path);
