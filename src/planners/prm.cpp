#include <algorithm>
#include <chrono>
#include <cstdint>

#include "planners/edge_cost.hpp"
#include "planners/planner.hpp"
#include "planners/rounds.hpp"

namespace {

// Seeds the other routes' roadmaps apart from the first's (route r by r times this).
constexpr std::uint64_t kSecondRouteStream = 0xD1B54A32D192ED03ULL;
// Nodes of a first roadmap past which no second route is grown: a query that hard would pay
// about its whole search again (the box through narrow-passage: a third of a second more),
// while an easy one, whose small first roadmap saw one route, pays milliseconds.
constexpr std::int64_t kSecondRouteMaxNodes = 1000;
// Routes past the second are ranked by the one skipping pass of shortening, which costs a few
// checks per waypoint, and only the best of them is shortened in full, when it is ranked at
// most this much longer than the shortest path so far (the full rounds shorten it further).
constexpr int kRankingRounds = 0;
constexpr double kRankingMargin = 0.1;
// Nodes of a first roadmap past which routes past the second are not grown.
constexpr std::int64_t kRankedRoutesMaxNodes = 40;

// The probabilistic roadmap, grown in rounds (planners/rounds.hpp): after each round the
// endpoints are connected and searched for, and the first path found ends the work. A reused
// roadmap at or above the budget is only searched.
class PrmPlanner : public Planner {
  public:
    std::string name() const override { return "prm"; }

    PlanResult solve(const PlanningSpace& space, Roadmap& roadmap, const PlanRequest& request,
                     const Termination& termination, const BuildProgress& progress) const override {
        const bool grown_here = roadmap.n_states() == 0;
        PlanResult result =
            grow_and_search(space, roadmap, request, request.seed, termination, progress);
        if (request.routes < 2 || !request.simplify || !grown_here ||
            result.status != PlanStatus::kFound || termination.out_of_time() ||
            roadmap.n_states() > kSecondRouteMaxNodes) {
            return result;
        }
        const auto began = std::chrono::steady_clock::now();
        Termination bounded = termination;
        bounded.node_budget =
            std::min(termination.node_budget,
                     2 * std::max<std::int64_t>(roadmap.n_states(), request.first_round));
        PlanRequest quick = request;
        quick.shorten.max_rounds = std::min(request.shorten.max_rounds, kRankingRounds);
        PlanResult best;
        // Ranked routes only where the first roadmap was small: each costs about the first
        // search again, which on a larger roadmap (a maze's) outweighs what it may gain.
        const int routes = roadmap.n_states() <= kRankedRoutesMaxNodes
                               ? request.routes
                               : std::min(request.routes, 2);
        for (int route = 1; route < routes && !termination.out_of_time(); ++route) {
            Roadmap other;
            // The second route keeps the stream it has always had; later ones step on from it.
            const std::uint64_t stream = kSecondRouteStream * static_cast<std::uint64_t>(route);
            // The second route is shortened in full, as it always was: where every roadmap
            // finds the same route round the obstacles (out of bugtrap), two shortenings with
            // their own draws still end a few percent apart, which ranking cannot foresee.
            PlanResult next = grow_and_search(space, other, route == 1 ? request : quick,
                                              request.seed ^ stream, bounded, {});
            if (next.status != PlanStatus::kFound) continue;
            if (route == 1) {
                if (next.length < result.length) take(next.path, next.length, next.cost, result);
            } else if (best.status != PlanStatus::kFound || next.length < best.length) {
                best = std::move(next);
            }
        }
        if (best.status == PlanStatus::kFound &&
            best.length < result.length * (1.0 + kRankingMargin)) {
            Engine engine(request.seed ^ kSecondRouteStream);
            const Eigen::MatrixXd path = shorten_path(space.states, space.validity, best.path,
                                                      engine, request.shorten, termination);
            const double length = path_length(space.states, path);
            if (length < result.length) {
                take(path, length, path_cost(space, request, path), result);
            }
        }
        result.simplify_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return result;
    }

  private:
    static void take(const Eigen::MatrixXd& path, double length, double cost, PlanResult& result) {
        result.path = path;
        result.length = length;
        result.cost = cost;
    }

    static double path_cost(const PlanningSpace& space, const PlanRequest& request,
                            const Eigen::MatrixXd& path) {
        double cost = 0.0;
        for (Eigen::Index r = 0; r + 1 < path.rows(); ++r) {
            const Eigen::RowVectorXd a = path.row(r);
            const Eigen::RowVectorXd b = path.row(r + 1);
            cost += edge_cost(space.states, request.query.cost, a.data(), b.data());
        }
        return cost;
    }

    static PlanResult grow_and_search(const PlanningSpace& space, Roadmap& roadmap,
                                      const PlanRequest& request, std::uint64_t seed,
                                      const Termination& termination,
                                      const BuildProgress& progress) {
        NearestIndex index(space.states, roadmap, termination.checkpoint);
        Engine engine(seed);
        return solve_in_rounds(space, roadmap, index, request, termination,
                               [&](const Termination& round, const JoinWatch& watch) {
                                   BuildOptions options = request.build;
                                   if (request.stop_on_join) options.watch = &watch;
                                   if (request.uniform_first_round && roadmap.n_states() == 0) {
                                       options.sampler = nullptr;
                                   }
                                   return grow_roadmap(space, roadmap, index, engine, options,
                                                       round, progress);
                               });
    }
};

}  // namespace

std::unique_ptr<Planner> make_prm_planner() { return std::make_unique<PrmPlanner>(); }
