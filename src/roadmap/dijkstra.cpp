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
// Equal states may be stored with zeros of opposite signs, and a path reports each state as the
// vector its expanding frontier entry carried: the row by which that node was last reached.
// With non-negative costs only the latest entry of a node can relax anything (an outdated one
// costs more than the node's final distance), so that row is the one its arrival records.

namespace {

using Eigen::Index;

// No node: the start's arrival, and the goal when it is not stored.
constexpr int kNoNode = -1;

struct FrontierEntry {
    double cost;
    int node;
};

// a goes after b when it costs more. The frontier never compares states, so ties are settled
// by the heap's own sift order, which fixes which of several equal-cost paths is found.
struct CostsMore {
    bool operator()(const FrontierEntry& a, const FrontierEntry& b) const {
        return a.cost > b.cost;
    }
};

using Frontier = std::priority_queue<FrontierEntry, std::vector<FrontierEntry>, CostsMore>;

// How a node's current best path arrives: from node `from`, through row `row` of its list.
struct Arrival {
    int from = kNoNode;
    int row = 0;
};

// How often a long search lets its caller stop it: rarely enough to cost nothing measurable,
// often enough to answer within milliseconds.
constexpr std::size_t kPopsPerCheckpoint = 4096;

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

std::invalid_argument negative_cost(const Roadmap& roadmap, int node_index, std::size_t row) {
    const Eigen::Map<const Eigen::VectorXd> state(roadmap.state_data(node_index),
                                                  roadmap.state_size());
    std::ostringstream message;
    message << "dijkstra: edge of negative cost " << roadmap.edges(node_index).costs[row]
            << " from " << describe(state) << " to "
            << describe(roadmap.neighbor_row(node_index, row));
    return std::invalid_argument(message.str());
}

Eigen::MatrixXd build_path(const Roadmap& roadmap, const Eigen::VectorXd& start,
                           const Eigen::VectorXd& goal, int start_node, int goal_node,
                           const std::vector<Arrival>& arrivals) {
    std::vector<int> between;  // from the goal's side back towards the start
    for (int node = arrivals[goal_node].from; node != start_node; node = arrivals[node].from) {
        between.push_back(node);
    }
    const Index rows = static_cast<Index>(between.size()) + 2;
    Eigen::MatrixXd path(rows, start.size());
    path.row(0) = start.transpose();
    for (Index r = 1; r + 1 < rows; ++r) {
        const Arrival arrival = arrivals[between[static_cast<std::size_t>(rows - 2 - r)]];
        path.row(r) = roadmap.neighbor_row(arrival.from, arrival.row).transpose();
    }
    path.row(rows - 1) = goal.transpose();
    return path;
}

}  // namespace

Eigen::MatrixXd dijkstra(const Roadmap& roadmap, const Eigen::VectorXd& start,
                         const Eigen::VectorXd& goal, const Checkpoint& checkpoint) {
    check_sizes(roadmap, start, goal);
    if ((start.array() == goal.array()).all()) return start.transpose();
    const std::optional<int> found_start = roadmap.find_index(start);
    if (!found_start) throw MissingStateRoadmapException();
    const int start_node = *found_start;
    // A goal that is not stored is never popped: the search then ends with an empty frontier.
    const int goal_node = roadmap.find_index(goal).value_or(kNoNode);

    const std::size_t n = static_cast<std::size_t>(roadmap.n_states());
    std::vector<double> distances(n, std::numeric_limits<double>::infinity());
    std::vector<Arrival> arrivals(n);
    std::vector<FrontierEntry> storage;
    storage.reserve(n);
    Frontier frontier(CostsMore{}, std::move(storage));

    distances[start_node] = 0.0;
    frontier.push({0.0, start_node});
    std::size_t until_checkpoint = kPopsPerCheckpoint;
    while (!frontier.empty()) {
        if (--until_checkpoint == 0) {
            call_checkpoint(checkpoint);
            until_checkpoint = kPopsPerCheckpoint;
        }
        const FrontierEntry current = frontier.top();
        frontier.pop();
        // Tested when popped, not when pushed, so the path found is a least-cost one.
        if (current.node == goal_node) {
            return build_path(roadmap, start, goal, start_node, goal_node, arrivals);
        }
        // An outdated entry (its node was pushed again at a lower cost) is popped in its turn
        // like any other, but walking its edges would change nothing: its node was expanded
        // at that lower cost before, so every candidate is at least what that expansion left,
        // and any negative cost among them was met there already.
        if (current.cost > distances[current.node]) continue;
        const EdgeLists::View edges = roadmap.edges(current.node);
        for (std::size_t i = 0; i < edges.size; ++i) {
            const double cost = edges.costs[i];
            // A negative cost would let the two ends of its edge lower each other for ever.
            if (cost < 0.0) throw negative_cost(roadmap, current.node, i);
            const double candidate = current.cost + cost;
            const std::int32_t target = edges.targets[i];
            // Strict: among equally cheap ways to a state the first one found stays, and NaN
            // or infinite candidates never relax.
            if (distances[target] > candidate) {
                distances[target] = candidate;
                arrivals[target] = {current.node, static_cast<int>(i)};
                frontier.push({candidate, target});
            }
        }
    }
    return Eigen::MatrixXd(0, 0);
}
