/*
 * Turns a planner name into a planner object and carries a plan request from first check to
 * finished result. A request enters through plan_query, which answers at once when validity
 * reports start and goal separated and otherwise hands over to the planner's solve. finish_plan
 * searches a roadmap and passes a found path on to finish_found_path, which shortens it and
 * measures it. The name table is the one piece of shared state and is not modified once built.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>

#include "planners/planner.hpp"

namespace {

// Every planner by name. One line per planner file.
const std::map<std::string, std::function<std::unique_ptr<Planner>()>>& factories() {
    // Built on the first call and kept for the program's life. The map sorts its keys, so
    // planner_names and the error text list "lazy-prm", "prm", "prm*", whatever the order here.
    static const std::map<std::string, std::function<std::unique_ptr<Planner>()>> known = {
        {"prm", make_prm_planner},
        {"lazy-prm", make_lazy_prm_planner},
        {"prm*", make_prm_star_planner},
    };
    return known;
}

double seconds_since(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The shortening engine's seed: another stream than the sampler's, so that shortening a path
// never repeats the draws that built the roadmap.
constexpr std::uint64_t kShortenStream = 0x9E3779B97F4A7C15ULL;

}  // namespace

const char* status_name(PlanStatus status) {
    switch (status) {
        case PlanStatus::kFound:
            return "found";
        case PlanStatus::kBudgetSpent:
            return "budget_spent";
        case PlanStatus::kNoFreeRoom:
            return "no_free_room";
        case PlanStatus::kUnreachable:
            return "unreachable";
    }
    // Reached just for a value outside the enumerators; without it such a value would run off the
    // end of a non-void function.
    return "budget_spent";
}

PlanResult plan_query(const Planner& planner, const PlanningSpace& space, Roadmap& roadmap,
                      const PlanRequest& request, const Termination& termination,
                      const BuildProgress& progress) {
    // The lengths are compared first because separated gets bare pointers and no size. Endpoints
    // of the wrong length skip this shortcut and go on to solve.
    if (request.start.size() == space.states.dimension() &&
        request.goal.size() == space.states.dimension() &&
        space.validity.separated(request.start.data(), request.goal.data())) {
        PlanResult result;
        result.status = PlanStatus::kUnreachable;
        result.path.resize(0, space.states.dimension());
        result.roadmap_path = result.path;
        return result;
    }
    return planner.solve(space, roadmap, request, termination, progress);
}

std::unique_ptr<Planner> make_planner(const std::string& name) {
    const auto found = factories().find(name);
    if (found == factories().end()) {
        std::string names;
        for (const std::string& known : planner_names())
            names += (names.empty() ? "" : ", ") + known;
        throw std::invalid_argument("make_planner: no planner called '" + name +
                                    "'; known: " + names);
    }
    return found->second();
}

std::vector<std::string> planner_names() {
    std::vector<std::string> names;
    for (const auto& entry : factories()) names.push_back(entry.first);
    return names;
}

// An empty search does not tell why it failed, so the caller supplies the status for that case.
PlanResult finish_plan(const PlanningSpace& space, const Roadmap& roadmap,
                       const NearestIndex& index, const PlanRequest& request,
                       const Termination& termination, PlanStatus status_if_no_path) {
    PlanResult result;
    const auto began = std::chrono::steady_clock::now();
    result.query = query_roadmap(space, roadmap, index, request.start, request.goal, request.query,
                                 termination.checkpoint);
    result.query_seconds = seconds_since(began);
    result.nodes_expanded = result.query.nodes_expanded;
    if (!result.query.found) {
        result.status = status_if_no_path;
        result.path.resize(0, space.states.dimension());
        result.roadmap_path = result.path;
        return result;
    }
    result.status = PlanStatus::kFound;
    result.roadmap_path = result.query.path;
    finish_found_path(space, request, termination, result);
    return result;
}

// Reads result.roadmap_path, which must be filled beforehand, and leaves the status to the caller.
void finish_found_path(const PlanningSpace& space, const PlanRequest& request,
                       const Termination& termination, PlanResult& result) {
    const auto shortening = std::chrono::steady_clock::now();
    // With two rows or fewer there is no state between the ends to remove, so the path is copied
    // as it is.
    if (request.simplify && result.roadmap_path.rows() > 2) {
        Engine engine(request.seed ^ kShortenStream);
        result.path = shorten_path(space.states, space.validity, result.roadmap_path, engine,
                                   request.shorten, termination);
    } else {
        result.path = result.roadmap_path;
    }
    result.simplify_seconds = seconds_since(shortening);
    result.length = path_length(space.states, result.path);
    // Summed afresh over the final path, as shortening may have changed it; result.query.cost
    // keeps the search's own figure. Three rows give two edges, a single row gives 0.
    result.cost = 0.0;
    for (Eigen::Index r = 0; r + 1 < result.path.rows(); ++r) {
        // Matrix rows are not contiguous in Eigen's default column-major storage, so each is
        // copied before its pointer is passed on.
        const Eigen::RowVectorXd a = result.path.row(r);
        const Eigen::RowVectorXd b = result.path.row(r + 1);
        result.cost += edge_cost(space.states, request.query.cost, a.data(), b.data());
    }
}
