#pragma once

#include "cspace/state_space.hpp"

// How an edge between two states is priced, from the space's metric.
enum class EdgeCost {
    kLength,         // the metric: least-cost paths are shortest paths, and A* applies
    kSquaredLength,  // the squared metric, which favours many short edges
};

inline double edge_cost(const StateSpace& space, EdgeCost cost, const double* a, const double* b) {
    const double d = space.distance(a, b);
    return cost == EdgeCost::kLength ? d : d * d;
}
