#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <vector>

#include "common/checkpoint.hpp"
#include "cspace/validity.hpp"
#include "planners/edge_cost.hpp"
#include "planners/nearest_index.hpp"
#include "roadmap/roadmap.hpp"

struct QueryOptions {
    // Nearest roadmap states a start or goal is offered; more than a build's k, because an
    // endpoint in a tight spot may see none of its closest states.
    int candidates = 30;
    // A* instead of Dijkstra, same cost. Its estimate is the larger of two lower bounds: the
    // metric, valid whenever every edge costs at least the metric distance between its ends, as
    // edges priced by EdgeCost::kLength do (not used for squared costs); and, from the second
    // search of a roadmap as it is on, the bounds of its landmarks (roadmap/search_graph.hpp),
    // valid for any costs of 0 or more.
    bool astar = true;
    EdgeCost cost = EdgeCost::kLength;
    // Join an endpoint to one candidate per connected component of the roadmap instead of to
    // every candidate it reaches: the roadmap's components are asked in waves, each wave the
    // nearest not yet asked candidate of every component the endpoint has no link into, until
    // every component is linked or the candidates run out. Far fewer motion checks when a
    // roadmap grown once per component (ConnectRule::kOncePerComponent) is searched, at the
    // price of a first path that may bend more before shortening.
    bool once_per_component = false;
};

// The edges that join one endpoint to the roadmap, by node id.
struct EndpointLinks {
    bool stored = false;  // the endpoint is a roadmap node already, and has no links
    std::vector<std::int32_t> targets;
    std::vector<double> costs;
};

struct QueryResult {
    bool found = false;
    // One state per row, start first and goal last; 0 rows when not found.
    Eigen::MatrixXd path;
    // Node ids along the path: roadmap ids, or start_id / goal_id for endpoints not stored.
    std::vector<std::int32_t> ids;
    double cost = 0.0;
    std::int64_t nodes_expanded = 0;
    // Seconds spent joining the endpoints to the roadmap (part of the query).
    double connect_seconds = 0.0;
    // The overlay: ids the endpoints had during the search (the roadmap's size and size + 1
    // when not stored) and their links. The goal's may name start_id.
    std::int32_t start_id = -1;
    std::int32_t goal_id = -1;
    EndpointLinks start;
    EndpointLinks goal;
};

// Least-cost path from `start` to `goal` over the roadmap's edges, without changing the roadmap.
// An endpoint that is a stored state is its node; any other is a temporary node (the overlay)
// joined to those of its `candidates` nearest states (by `index`, ties by node id) that it
// reaches by a valid motion, checked in one valid_motions call per endpoint (one per wave with
// options.once_per_component); the goal is also offered the start, in the first call. The search
// then runs over roadmap edges plus the overlay: of equally cheap candidates, the lower node id is
// expanded first. Start equal to goal gives the single state.
//
// The endpoints must be valid states (the caller checks). `checkpoint` is called every few
// thousand expansions. Throws std::invalid_argument for endpoints of the wrong length, a
// negative edge cost, or candidates below 1. Reads the roadmap only (its search graph is made
// or completed on the way, see Roadmap::search_graph): hold a ReadGuard when running without
// the caller's lock. Searches on one thread share tables; a checkpoint must not search.
QueryResult query_roadmap(const PlanningSpace& space, const Roadmap& roadmap,
                          const NearestIndex& index, const Eigen::VectorXd& start,
                          const Eigen::VectorXd& goal, const QueryOptions& options,
                          const Checkpoint& checkpoint = {});

// Adds the endpoints of `result` that are not stored to `roadmap` for good, with their links:
// the start first, then the goal. All or nothing per endpoint, as Roadmap::add_node_by_ids.
void keep_endpoints(Roadmap& roadmap, const QueryResult& result, const Eigen::VectorXd& start,
                    const Eigen::VectorXd& goal);

// Expansions between two calls of the query's checkpoint.
inline constexpr std::int64_t kExpansionsPerCheckpoint = 4096;
