#include "roadmap/dijkstra.hpp"

#include <limits>
#include <optional>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "roadmap/exceptions.hpp"

// The search runs over the roadmap's dense node indices instead of keying its tables by state.
// Equal states may be stored with zeros of opposite signs, and a path reports the very rows it
// walked, so every frontier entry also remembers which stored vector it came from.

namespace {

using Eigen::Index;

// Marks the start argument, which is not a row of any node.
constexpr int kStartArgument = -1;

// A state as one particular stored vector: row `row` of node `owner`'s neighbours.
struct StateRef {
    int owner;
    int row;
};

struct FrontierEntry {
    double cost;
    int node;
    StateRef ref;
};

// a goes after b when it costs more. The frontier never compares states, so ties are settled
// by the heap's own sift order, which fixes which of several equal-cost paths is found.
struct CostsMore {
    bool operator()(const FrontierEntry& a, const FrontierEntry& b) const {
        return a.cost > b.cost;
    }
};

using Frontier = std::priority_queue<FrontierEntry, std::vector<FrontierEntry>, CostsMore>;

// The node a state's best path arrives from, and the vector by which that node was reached.
struct Predecessor {
    int node = kStartArgument;
    StateRef ref{kStartArgument, 0};
};

std::string describe(const Eigen::VectorXd& state) {
    std::ostringstream text;
    text << '[';
    for (Index i = 0; i < state.size(); ++i) text << (i > 0 ? ", " : "") << state[i];
    text << ']';
    return text.str();
}

void check_sizes(const Roadmap& roadmap, const Eigen::VectorXd& start,
                 const Eigen::VectorXd& goal) {
    if (start.size() != goal.size()) {
        throw BadStateSizeException("dijkstra: start has " + std::to_string(start.size()) +
                                    " coordinates but goal has " + std::to_string(goal.size()));
    }
    if (roadmap.n_states() > 0 && start.size() != roadmap.state_size()) {
        throw BadStateSizeException(
            "dijkstra: start and goal have " + std::to_string(start.size()) +
            " coordinates but the roadmap's states have " + std::to_string(roadmap.state_size()));
    }
}

Eigen::MatrixXd build_path(const Roadmap& roadmap, const Eigen::VectorXd& start,
                           const Eigen::VectorXd& goal, int start_node, int goal_node,
                           const std::vector<Predecessor>& predecessors) {
    std::vector<StateRef> between;  // from the goal's side back towards the start
    for (Predecessor step = predecessors[goal_node]; step.node != start_node;
         step = predecessors[step.node]) {
        between.push_back(step.ref);
    }
    const Index rows = static_cast<Index>(between.size()) + 2;
    Eigen::MatrixXd path(rows, start.size());
    path.row(0) = start.transpose();
    for (Index r = 1; r + 1 < rows; ++r) {
        const StateRef ref = between[static_cast<std::size_t>(rows - 2 - r)];
        path.row(r) = roadmap.node_by_index(ref.owner).neighbors.row(ref.row);
    }
    path.row(rows - 1) = goal.transpose();
    return path;
}

}  // namespace

Eigen::MatrixXd dijkstra(const Roadmap& roadmap, const Eigen::VectorXd& start,
                         const Eigen::VectorXd& goal) {
    check_sizes(roadmap, start, goal);
    if ((start.array() == goal.array()).all()) return start.transpose();
    const std::optional<int> found_start = roadmap.find_index(start);
    if (!found_start) throw MissingStateRoadmapException();
    const int start_node = *found_start;
    // A goal that is not stored is never popped: the search then ends with an empty frontier.
    const int goal_node = roadmap.find_index(goal).value_or(kStartArgument);

    const std::size_t n = static_cast<std::size_t>(roadmap.n_states());
    std::vector<double> distances(n, std::numeric_limits<double>::infinity());
    std::vector<Predecessor> predecessors(n);
    std::vector<FrontierEntry> storage;
    storage.reserve(n);
    Frontier frontier(CostsMore{}, std::move(storage));

    distances[start_node] = 0.0;
    frontier.push({0.0, start_node, {kStartArgument, 0}});
    while (!frontier.empty()) {
        // Outdated entries are expanded too; with non-negative costs none of their
        // relaxations can succeed.
        const FrontierEntry current = frontier.top();
        frontier.pop();
        // Tested when popped, not when pushed, so the path found is a least-cost one.
        if (current.node == goal_node) {
            return build_path(roadmap, start, goal, start_node, goal_node, predecessors);
        }
        const RoadmapNode& node = roadmap.node_by_index(current.node);
        const std::vector<int>& next_nodes = roadmap.neighbor_indices(current.node);
        const double* costs = node.costs.data();
        for (std::size_t i = 0; i < next_nodes.size(); ++i) {
            const double cost = costs[i];
            // A negative cost would let the two ends of its edge lower each other for ever.
            if (cost < 0.0) {
                std::ostringstream message;
                message << "dijkstra: edge of negative cost " << cost << " from "
                        << describe(node.state) << " to "
                        << describe(node.neighbors.row(static_cast<Index>(i)).transpose());
                throw std::invalid_argument(message.str());
            }
            const double candidate = current.cost + cost;
            const int next = next_nodes[i];
            // Strict: among equally cheap ways to a state the first one found stays, and NaN
            // or infinite candidates never relax.
            if (distances[next] > candidate) {
                distances[next] = candidate;
                predecessors[next] = {current.node, current.ref};
                frontier.push({candidate, next, {current.node, static_cast<int>(i)}});
            }
        }
    }
    return Eigen::MatrixXd(0, 0);
}
