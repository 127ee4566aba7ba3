#pragma once

#include <Eigen/Dense>

// One node of a roadmap: its state and the edges it holds. An edge is held on both of its
// ends, so a neighbour lists this node's state in its own `neighbors` with the same cost.
struct RoadmapNode {
    Eigen::VectorXd state;      // the node's state
    Eigen::MatrixXd neighbors;  // one neighbour state per row
    Eigen::VectorXd costs;      // entry k: cost of the edge to row k of `neighbors`
};
