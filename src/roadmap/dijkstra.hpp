#pragma once

#include <Eigen/Dense>

#include "common/checkpoint.hpp"
#include "roadmap/roadmap.hpp"

// Least-cost path over the roadmap's edges from `start` to `goal`, one state per row: row 0 is
// `start`, the last row `goal`, and the rows between are neighbour states as the nodes store
// them. Of several equally cheap paths, the one whose states were reached first is returned.
// Gives a 0 x 0 matrix when the goal is not stored or cannot be reached, and the single row
// `start` when start equals goal, stored or not.
// Throws BadStateSizeException when start and goal differ in length, or differ from the state
// size of a roadmap that holds nodes; MissingStateRoadmapException when start differs from goal
// and is not stored; std::invalid_argument when the search meets an edge of negative cost.
// `checkpoint` is called every few thousand expanded nodes; whatever it throws ends the search
// and passes through.
Eigen::MatrixXd dijkstra(const Roadmap& roadmap, const Eigen::VectorXd& start,
                         const Eigen::VectorXd& goal, const Checkpoint& checkpoint = {});
