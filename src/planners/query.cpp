#include "planners/query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct OverlayEdge {
    std::int32_t target;
    double cost;
};

// Joins an endpoint not stored to its nearest states (and `extra`, when not null) through the
// valid motions from the endpoint, checked in one call.
EndpointLinks link_endpoint(const PlanningSpace& space, const Roadmap& roadmap,
                            const NearestIndex& index, const Eigen::VectorXd& point,
                            const QueryOptions& options, const double* extra,
                            std::int32_t extra_id) {
    const int d = space.states.dimension();
    std::vector<Neighbor> nearest;
    index.k_nearest(point.data(), options.candidates, nearest);
    std::vector<std::int32_t> ids;
    std::vector<double> starts;
    std::vector<double> ends;
    for (const Neighbor& n : nearest) {
        ids.push_back(n.id);
        starts.insert(starts.end(), point.data(), point.data() + d);
        const double* state = roadmap.state_data(n.id);
        ends.insert(ends.end(), state, state + d);
    }
    if (extra != nullptr && std::find(ids.begin(), ids.end(), extra_id) == ids.end()) {
        ids.push_back(extra_id);
        starts.insert(starts.end(), point.data(), point.data() + d);
        ends.insert(ends.end(), extra, extra + d);
    }
    std::vector<std::uint8_t> valid(ids.size());
    if (!ids.empty())
        space.validity.valid_motions(starts.data(), ends.data(), ids.size(), valid.data());
    EndpointLinks links;
    const auto width = static_cast<std::size_t>(d);
    for (std::size_t j = 0; j < ids.size(); ++j) {
        if (valid[j] == 0) continue;
        links.targets.push_back(ids[j]);
        links.costs.push_back(
            edge_cost(space.states, options.cost, &starts[j * width], &ends[j * width]));
    }
    return links;
}

}  // namespace

QueryResult query_roadmap(const PlanningSpace& space, const Roadmap& roadmap,
                          const NearestIndex& index, const Eigen::VectorXd& start,
                          const Eigen::VectorXd& goal, const QueryOptions& options,
                          const Checkpoint& checkpoint) {
    const int d = space.states.dimension();
    if (start.size() != d || goal.size() != d) {
        throw std::invalid_argument("query: start and goal must have " + std::to_string(d) +
                                    " coordinates, not " + std::to_string(start.size()) + " and " +
                                    std::to_string(goal.size()));
    }
    if (options.candidates < 1) {
        throw std::invalid_argument("query: candidates must be at least 1, not " +
                                    std::to_string(options.candidates));
    }
    QueryResult result;
    if (start == goal) {
        result.found = true;
        result.path = start.transpose();
        const auto stored = roadmap.n_states() > 0 ? roadmap.find_index(start) : std::nullopt;
        result.start_id = result.goal_id = stored ? *stored : roadmap.n_states();
        result.start.stored = result.goal.stored = true;
        result.ids = {result.start_id};
        return result;
    }

    const std::int32_t n = roadmap.n_states();
    const auto stored_start = n > 0 ? roadmap.find_index(start) : std::nullopt;
    const auto stored_goal = n > 0 ? roadmap.find_index(goal) : std::nullopt;
    result.start_id = stored_start ? *stored_start : n;
    result.goal_id = stored_goal ? *stored_goal : n + 1;
    result.start.stored = stored_start.has_value();
    result.goal.stored = stored_goal.has_value();
    if (!result.start.stored) {
        result.start = link_endpoint(space, roadmap, index, start, options, nullptr, -1);
    }
    if (!result.goal.stored) {
        result.goal =
            link_endpoint(space, roadmap, index, goal, options, start.data(), result.start_id);
    }

    // The overlay: the endpoints' own edges, and the back edges roadmap nodes gain from them.
    std::unordered_map<std::int32_t, std::vector<OverlayEdge>> overlay;
    auto add_links = [&overlay](std::int32_t from, const EndpointLinks& links) {
        for (std::size_t j = 0; j < links.targets.size(); ++j) {
            overlay[from].push_back({links.targets[j], links.costs[j]});
            overlay[links.targets[j]].push_back({from, links.costs[j]});
        }
    };
    add_links(result.start_id, result.start);
    add_links(result.goal_id, result.goal);

    const std::size_t total = static_cast<std::size_t>(n) + 2;
    auto state_of = [&](std::int32_t id) -> const double* {
        if (id < n) return roadmap.state_data(id);
        return id == result.start_id ? start.data() : goal.data();
    };
    const bool astar = options.astar && options.cost == EdgeCost::kLength;
    // Each node's estimate is computed once, however often the node is improved.
    std::vector<double> estimates(astar ? total : 0, -1.0);
    auto heuristic = [&](std::int32_t id) {
        if (!astar) return 0.0;
        double& estimate = estimates[static_cast<std::size_t>(id)];
        if (estimate < 0.0) estimate = space.states.distance(state_of(id), goal.data());
        return estimate;
    };

    std::vector<double> best(total, kInfinity);
    std::vector<std::int32_t> parent(total, -1);
    std::vector<std::uint8_t> closed(total, 0);
    // Ordered by estimate, then by node id: the tie rule of the search.
    using Entry = std::pair<double, std::int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    best[static_cast<std::size_t>(result.start_id)] = 0.0;
    open.emplace(heuristic(result.start_id), result.start_id);

    auto relax = [&](std::int32_t from, std::int32_t to, double cost) {
        if (cost < 0.0 || std::isnan(cost)) {
            throw std::invalid_argument("query: the roadmap holds an edge of cost " +
                                        std::to_string(cost) + "; costs must be 0 or more");
        }
        const auto at = static_cast<std::size_t>(to);
        const double through = best[static_cast<std::size_t>(from)] + cost;
        if (through < best[at] && closed[at] == 0) {
            best[at] = through;
            parent[at] = from;
            open.emplace(through + heuristic(to), to);
        }
    };

    while (!open.empty()) {
        const std::int32_t here = open.top().second;
        open.pop();
        const auto at = static_cast<std::size_t>(here);
        if (closed[at] != 0) continue;
        closed[at] = 1;
        if (++result.nodes_expanded % kExpansionsPerCheckpoint == 0) call_checkpoint(checkpoint);
        if (here == result.goal_id) break;
        if (here < n) {
            const EdgeLists::View edges = roadmap.edges(here);
            for (std::size_t j = 0; j < edges.size; ++j)
                relax(here, edges.targets[j], edges.costs[j]);
        }
        const auto extra = overlay.find(here);
        if (extra != overlay.end()) {
            for (const OverlayEdge& edge : extra->second) relax(here, edge.target, edge.cost);
        }
    }

    const auto goal_at = static_cast<std::size_t>(result.goal_id);
    if (closed[goal_at] == 0) return result;
    result.found = true;
    result.cost = best[goal_at];
    for (std::int32_t id = result.goal_id; id != -1; id = parent[static_cast<std::size_t>(id)]) {
        result.ids.push_back(id);
    }
    std::reverse(result.ids.begin(), result.ids.end());
    result.path.resize(static_cast<Eigen::Index>(result.ids.size()), d);
    for (std::size_t r = 0; r < result.ids.size(); ++r) {
        result.path.row(static_cast<Eigen::Index>(r)) =
            Eigen::Map<const Eigen::RowVectorXd>(state_of(result.ids[r]), d);
    }
    return result;
}

void keep_endpoints(Roadmap& roadmap, const QueryResult& result, const Eigen::VectorXd& start,
                    const Eigen::VectorXd& goal) {
    const Eigen::Index d = start.size();
    std::int32_t start_id = result.start_id;
    if (!result.start.stored) {
        start_id = roadmap.n_states();
        roadmap.add_node_by_ids(start, result.start.targets, result.start.costs, d);
    }
    if (!result.goal.stored) {
        std::vector<std::int32_t> targets = result.goal.targets;
        // The start's id in the search, where it was not stored, is now its node's.
        for (std::int32_t& target : targets) {
            if (target == result.start_id) target = start_id;
        }
        roadmap.add_node_by_ids(goal, targets, result.goal.costs, d);
    }
}
