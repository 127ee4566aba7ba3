#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cspace/validity.hpp"
#include "planners/query.hpp"
#include "planners/roadmap_builder.hpp"
#include "planners/shorten.hpp"
#include "planners/termination.hpp"
#include "roadmap/roadmap.hpp"

// The planners' common interface. A planner is one class in one file of src/planners/, made by
// make_planner (planners/registry.cpp) under its name. It is written once against PlanningSpace
// and composes the shared pieces: grow_roadmap (roadmap_builder.hpp), query_roadmap (query.hpp),
// shorten_path (shorten.hpp), NearestIndex (nearest_index.hpp).
//
// To add one: write src/planners/NAME.cpp with a class deriving from Planner, a factory
// `std::unique_ptr<Planner> make_NAME_planner()` declared below, and one line in registry.cpp.

enum class PlanStatus {
    kFound,        // a path was found
    kBudgetSpent,  // no path within the node budget or before the deadline; more might find one
    kNoFreeRoom,   // sampling stopped finding valid states: the space is (nearly) all blocked
    kUnreachable,  // the space proved that no path joins the endpoints; nothing was built
};

const char* status_name(PlanStatus status);

struct PlanRequest {
    Eigen::VectorXd start;
    Eigen::VectorXd goal;
    // Seeds sampling and shortening: the same seed gives the same result, bit for bit.
    std::uint64_t seed = 0;
    BuildOptions build;
    QueryOptions query;
    bool simplify = true;
    ShortenOptions shorten;
    // Nodes the first round of a planner that grows in rounds builds before it first searches;
    // later rounds double the roadmap (see planners/rounds.hpp). A round never exceeds the
    // termination's node budget, so a first round at the budget builds once and searches once.
    std::int64_t first_round = 1000;
    // Whether a planner that grows in rounds searches once before its first round, while the
    // roadmap is still empty (or as given): an empty roadmap leaves only the straight motion from
    // start to goal, one check that ends easy queries before any node is built.
    bool search_first = false;
    // Roadmaps the prm planner grows for a query: once it has a path on a roadmap it grew itself
    // of at most a thousand nodes, it grows routes - 1 more, independent ones (other seeds, the
    // same rounds, each at most twice the nodes of the first, within the deadline) and returns
    // the shortest of the shortened paths: shortening keeps a path's route round the obstacles,
    // and the first path found may take a longer one.
    // The other paths' time counts as shortening; the roadmap returned is the first one (its
    // own path is roadmap_path).
    int routes = 1;
    // Whether the first round of a roadmap grown from nothing draws uniformly whatever
    // build.sampler is: a narrow-passage sampler spends several checks per node it keeps, which
    // an easy query, answered by the first round, does not need; later rounds use the sampler.
    bool uniform_first_round = false;
    // Whether prm's rounds, when joining once per component, end as soon as the nodes the
    // start and the goal were joined to after the last round are connected, instead of
    // growing on to the round's target (BuildOptions::watch).
    bool stop_on_join = true;
};

struct PlanResult {
    PlanStatus status = PlanStatus::kBudgetSpent;
    // One state per row, start first; 0 rows when no path was found.
    Eigen::MatrixXd path;
    // The path as the search found it, before shortening.
    Eigen::MatrixXd roadmap_path;
    // Sum of edge costs along `path` (after shortening, priced as the roadmap's edges are).
    double cost = 0.0;
    // Sum of the metric along `path`.
    double length = 0.0;
    std::int64_t nodes_expanded = 0;
    double build_seconds = 0.0;
    double query_seconds = 0.0;
    double simplify_seconds = 0.0;
    // The search's overlay, for keep_endpoints (query.hpp).
    QueryResult query;
};

class Planner {
  public:
    virtual ~Planner() = default;
    virtual std::string name() const = 0;
    // Plans from request.start to request.goal. May grow `roadmap` (up to the node budget of
    // `termination`) but never adds the endpoints to it; `roadmap` may come in non-empty
    // (reuse). The endpoints must be valid states of the space. A path that is returned has
    // every motion checked by the space's validity checker. Throws what the space, the roadmap
    // or the checkpoint throw, and std::invalid_argument for bad options.
    virtual PlanResult solve(const PlanningSpace& space, Roadmap& roadmap,
                             const PlanRequest& request, const Termination& termination,
                             const BuildProgress& progress = {}) const = 0;
};

// What every caller of a planner runs: a query the space proves unreachable
// (ValidityChecker::separated) ends at once with PlanStatus::kUnreachable, builds nothing and
// leaves the roadmap as it was; any other is the planner's solve.
PlanResult plan_query(const Planner& planner, const PlanningSpace& space, Roadmap& roadmap,
                      const PlanRequest& request, const Termination& termination,
                      const BuildProgress& progress = {});

// The planner called `name`; throws std::invalid_argument, listing the names, for any other.
std::unique_ptr<Planner> make_planner(const std::string& name);
// Every name make_planner knows, in alphabetical order.
std::vector<std::string> planner_names();

// Factories of the planners, one per file.
std::unique_ptr<Planner> make_prm_planner();
std::unique_ptr<Planner> make_lazy_prm_planner();
std::unique_ptr<Planner> make_prm_star_planner();

// The shared end of a roadmap planner: searches, shortens (when asked) and fills a result,
// given a roadmap and an index of it. `status_if_no_path` is the status when the search finds
// nothing.
PlanResult finish_plan(const PlanningSpace& space, const Roadmap& roadmap,
                       const NearestIndex& index, const PlanRequest& request,
                       const Termination& termination, PlanStatus status_if_no_path);
// The end of finish_plan once a path is found: given result.roadmap_path, fills path (shortened
// when asked), length, cost and simplify_seconds. For planners that search on their own.
void finish_found_path(const PlanningSpace& space, const PlanRequest& request,
                       const Termination& termination, PlanResult& result);
