#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "planners/planner.hpp"
#include "planners/rounds.hpp"
#include "planners/sampler.hpp"

namespace {

// The lazy roadmap: nodes are joined to their nearest states without asking whether the motion
// is valid; the search treats every edge not yet known to be invalid as usable, and only the
// edges of the path it finds are checked, all of them in one call. Invalid ones are dropped and
// the search runs again, until a path of checked edges is found or no path is left, and then
// the roadmap grows by another round. Motions far from any path are never checked, so an
// expensive checker runs a small share of the checks an eager roadmap needs.
//
// After a few such searches in one round (kWholePathSearches) the round's last search checks
// each edge as the search reaches the node it leads to, and goes round what is invalid: in a
// maze each whole path checked finds only a few of the many walls between start and goal. The
// rounds after that search so from the start.
//
// Only checked, valid edges ever enter the roadmap itself, so a roadmap this planner leaves
// behind can be reused by any planner; the unchecked candidates live only during the solve.

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Endpoints that are not roadmap nodes are named by these ids in the lazy graph, and by the
// roadmap's size and size + 1 in the search.
constexpr std::int32_t kStartRef = -1;
constexpr std::int32_t kGoalRef = -2;

// Searches of one round that check whole paths before the next search of that round checks edge
// by edge as it goes. Checking a path's edges all at once asks the fewest checks when a path
// runs through few obstacles; in a maze nearly every path crosses walls, each search finds a
// few of them, and searches from scratch pile up.
constexpr int kWholePathSearches = 8;

enum class Known : std::uint8_t { kUnchecked, kValid, kInvalid };

struct LazyEdge {
    std::int32_t from;  // the motion checked runs from `from` to `to`
    std::int32_t to;
    double cost;
    Known known;
};

class LazyGraph {
  public:
    // Adds the edge. Callers offer each pair once (see has_edge): a build joins a new node to
    // distinct older ones, so only the endpoints' links, offered again every round, need asking.
    void add(std::int32_t from, std::int32_t to, double cost, Known known) {
        const auto index = static_cast<std::uint32_t>(edges_.size());
        edges_.push_back({from, to, cost, known});
        incident(from).push_back(index);
        incident(to).push_back(index);
    }
    // Whether `ref` has an edge to `other` already; a scan of ref's edges.
    bool has_edge(std::int32_t ref, std::int32_t other) {
        const std::vector<std::uint32_t>& mine = incident(ref);
        return std::any_of(mine.begin(), mine.end(), [&](std::uint32_t e) {
            return edges_[e].from == other || edges_[e].to == other;
        });
    }
    // Room for `nodes` nodes of about `per_node` edges each, allocated once: a node's edge list
    // grown by doubling would be allocated several times over.
    void reserve(std::size_t nodes, std::size_t per_node) {
        if (nodes <= nodes_.size()) return;
        edges_.reserve(nodes * per_node / 2);
        nodes_.reserve(nodes);
        while (nodes_.size() < nodes) {
            nodes_.emplace_back();
            nodes_.back().reserve(per_node);
        }
    }

    const std::vector<std::uint32_t>& incident_to(std::int32_t ref) { return incident(ref); }
    LazyEdge& edge(std::uint32_t index) { return edges_[index]; }

  private:
    std::vector<std::uint32_t>& incident(std::int32_t ref) {
        if (ref == kStartRef) return start_;
        if (ref == kGoalRef) return goal_;
        const auto at = static_cast<std::size_t>(ref);
        if (at >= nodes_.size()) nodes_.resize(at + 1);
        return nodes_[at];
    }

    std::vector<LazyEdge> edges_;
    std::vector<std::vector<std::uint32_t>> nodes_;
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> goal_;
};

class LazySolve {
  public:
    LazySolve(const PlanningSpace& space, Roadmap& roadmap, const PlanRequest& request,
              const Termination& termination, const BuildProgress& progress)
        : space_(space),
          roadmap_(roadmap),
          request_(request),
          termination_(termination),
          progress_(progress),
          index_(space.states, roadmap, termination.checkpoint),
          engine_(request.seed),
          uniform_(make_uniform_sampler()),
          sampler_(request.build.sampler != nullptr ? *request.build.sampler : *uniform_),
          d_(space.states.dimension()) {
        if (request.build.k < 1) {
            throw std::invalid_argument("lazy-prm: k must be at least 1, not " +
                                        std::to_string(request.build.k));
        }
        if (request.build.batch_size < 1) {
            throw std::invalid_argument("lazy-prm: batch_size must be at least 1, not " +
                                        std::to_string(request.build.batch_size));
        }
        // The edges a reused roadmap holds are checked already. Each is held on both of its
        // ends, and a node may name a neighbour twice: each pair is taken once, at its first
        // mention.
        std::unordered_set<std::uint64_t> pairs;
        for (std::int32_t id = 0; id < roadmap.n_states(); ++id) {
            const EdgeLists::View edges = roadmap.edges(id);
            for (std::size_t j = 0; j < edges.size; ++j) {
                const std::int32_t to = edges.targets[j];
                if (to == id || !pairs.insert(pair_key(id, to)).second) continue;
                graph_.add(id, to, edges.costs[j], Known::kValid);
            }
        }
        const auto stored_start =
            roadmap.n_states() > 0 ? roadmap.find_index(request.start) : std::nullopt;
        const auto stored_goal =
            roadmap.n_states() > 0 ? roadmap.find_index(request.goal) : std::nullopt;
        start_ref_ = stored_start ? *stored_start : kStartRef;
        goal_ref_ = stored_goal ? *stored_goal : kGoalRef;
    }

    PlanResult run() {
        PlanResult result;
        if (request_.start == request_.goal) {
            result = finish_plan(space_, roadmap_, index_, request_, termination_,
                                 PlanStatus::kBudgetSpent);
            return result;
        }
        if (start_ref_ == kStartRef && goal_ref_ == kGoalRef) {
            offer(kGoalRef, kStartRef);
        }
        BuildStatus built = BuildStatus::kComplete;
        std::vector<std::int32_t> path;
        for (;;) {
            const auto growing = std::chrono::steady_clock::now();
            const std::int64_t target = next_round_target(roadmap_.n_states(), request_.first_round,
                                                          termination_.node_budget);
            built = grow(target);
            link_endpoints();
            const auto searching = std::chrono::steady_clock::now();
            result.build_seconds += seconds(growing, searching);
            const bool found = search_checked(path, result.nodes_expanded);
            result.query_seconds += seconds(searching, std::chrono::steady_clock::now());
            const bool last = found || built != BuildStatus::kComplete ||
                              roadmap_.n_states() >= termination_.node_budget ||
                              termination_.out_of_time();
            if (found) break;
            if (last) {
                path.clear();
                break;
            }
        }
        return finish(result, path, built);
    }

  private:
    static double seconds(std::chrono::steady_clock::time_point a,
                          std::chrono::steady_clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }

    const double* state_of(std::int32_t ref) const {
        if (ref == kStartRef) return request_.start.data();
        if (ref == kGoalRef) return request_.goal.data();
        return roadmap_.state_data(ref);
    }

    // Adds the unchecked candidate edge from `from` to `to`, priced by the build's cost, unless
    // the pair has an edge already.
    void offer(std::int32_t from, std::int32_t to) {
        if (from == to || graph_.has_edge(from, to)) return;
        offer_new(from, to);
    }

    // A new node's edge to an older node: the pair cannot have one yet.
    void offer_new(std::int32_t from, std::int32_t to) {
        graph_.add(from, to,
                   edge_cost(space_.states, request_.build.cost, state_of(from), state_of(to)),
                   Known::kUnchecked);
    }

    static std::uint64_t pair_key(std::int32_t a, std::int32_t b) {
        const auto low = static_cast<std::uint32_t>(std::min(a, b));
        const auto high = static_cast<std::uint32_t>(std::max(a, b));
        return (static_cast<std::uint64_t>(high) << 32U) | low;
    }

    // Samples until the roadmap holds `target` nodes (a target below the budget makes no more
    // attempts than it has room for, as in grow_roadmap), joining each new node to its k nearest
    // states (ties by node id) through unchecked edges. The node enters the roadmap without edges;
    // its edges follow once checked.
    BuildStatus grow(std::int64_t target) {
        const auto width = static_cast<std::size_t>(d_);
        int fruitless = 0;
        std::vector<double> drawn;
        std::vector<Neighbor> nearest;
        Eigen::VectorXd state(d_);
        const std::vector<std::int32_t> no_targets;
        const std::vector<double> no_costs;
        // Its own k edges and, on average, as many from later nodes.
        graph_.reserve(static_cast<std::size_t>(target),
                       2 * static_cast<std::size_t>(request_.build.k));
        while (roadmap_.n_states() < target) {
            call_checkpoint(termination_.checkpoint);
            if (termination_.out_of_time()) return BuildStatus::kOutOfTime;
            drawn.clear();
            Termination round = termination_;
            round.node_target = target;
            const auto attempts = static_cast<std::size_t>(
                round.attempts(request_.build.batch_size, roadmap_.n_states()));
            const std::size_t count = sampler_.sample(space_, engine_, attempts, drawn);
            bool added = false;
            for (std::size_t p = 0; p < count && roadmap_.n_states() < target; ++p) {
                state = Eigen::Map<const Eigen::VectorXd>(&drawn[p * width], d_);
                // A draw equal to a stored state adds no node.
                if (roadmap_.n_states() > 0 && roadmap_.find_index(state)) continue;
                index_.k_nearest(state.data(), request_.build.k, nearest);
                const std::int32_t id = roadmap_.n_states();
                roadmap_.add_node_by_ids(state, no_targets, no_costs, d_);
                index_.sync();
                for (const Neighbor& neighbor : nearest) offer_new(id, neighbor.id);
                added = true;
            }
            fruitless = added ? 0 : fruitless + 1;
            if (fruitless >= kMaxFruitlessBatches) return BuildStatus::kNoFreeRoom;
            if (progress_) progress_(roadmap_.n_states());
        }
        return BuildStatus::kComplete;
    }

    // Offers each endpoint that is not a node its nearest states, unchecked; called after every
    // round, so that new nodes near an endpoint are offered too.
    void link_endpoints() {
        std::vector<Neighbor> nearest;
        for (const std::int32_t ref : {kStartRef, kGoalRef}) {
            if ((ref == kStartRef ? start_ref_ : goal_ref_) != ref) continue;
            if (roadmap_.n_states() == 0) continue;
            index_.k_nearest(state_of(ref), request_.query.candidates, nearest);
            for (const Neighbor& neighbor : nearest) offer(ref, neighbor.id);
        }
    }

    // Searches and checks until the least-cost path of usable edges is all checked (true, path
    // in `path` as refs, start first) or no path is left (false).
    bool search_checked(std::vector<std::int32_t>& path, std::int64_t& expanded) {
        for (int searches = 0;; ++searches) {
            if (edge_by_edge_ || searches == kWholePathSearches) {
                // A roadmap whose paths ran into walls once will again as it grows.
                edge_by_edge_ = true;
                return search_checking_edges(path, expanded);
            }
            std::vector<std::uint32_t> edges;
            if (!search(path, edges, expanded)) return false;
            std::vector<std::uint32_t> unchecked;
            for (const std::uint32_t e : edges) {
                if (graph_.edge(e).known == Known::kUnchecked) unchecked.push_back(e);
            }
            if (unchecked.empty()) return true;
            check(unchecked);
            call_checkpoint(termination_.checkpoint);
            // In a maze each search may find only a few invalid edges, so the searches are
            // many: the deadline holds for them as for the build.
            if (termination_.out_of_time()) return false;
        }
    }

    // Checks `unchecked` in one call; valid edges between roadmap nodes join the roadmap,
    // each under the node it was offered from.
    void check(const std::vector<std::uint32_t>& unchecked) {
        CheckScratch& c = check_scratch_;
        c.starts.clear();
        c.ends.clear();
        for (const std::uint32_t e : unchecked) {
            const LazyEdge& edge = graph_.edge(e);
            c.starts.insert(c.starts.end(), state_of(edge.from), state_of(edge.from) + d_);
            c.ends.insert(c.ends.end(), state_of(edge.to), state_of(edge.to) + d_);
        }
        c.valid.assign(unchecked.size(), 0);
        space_.validity.valid_motions(c.starts.data(), c.ends.data(), unchecked.size(),
                                      c.valid.data());
        c.joined.clear();
        for (std::size_t j = 0; j < unchecked.size(); ++j) {
            LazyEdge& edge = graph_.edge(unchecked[j]);
            edge.known = c.valid[j] != 0 ? Known::kValid : Known::kInvalid;
            if (edge.known != Known::kValid || edge.from < 0 || edge.to < 0) continue;
            c.joined.push_back(unchecked[j]);
        }
        // By node, in id order, each node's edges in the order checked.
        std::stable_sort(c.joined.begin(), c.joined.end(), [&](std::uint32_t a, std::uint32_t b) {
            return graph_.edge(a).from < graph_.edge(b).from;
        });
        for (std::size_t j = 0; j < c.joined.size();) {
            const std::int32_t from = graph_.edge(c.joined[j]).from;
            c.targets.clear();
            c.costs.clear();
            for (; j < c.joined.size() && graph_.edge(c.joined[j]).from == from; ++j) {
                c.targets.push_back(graph_.edge(c.joined[j]).to);
                c.costs.push_back(graph_.edge(c.joined[j]).cost);
            }
            c.state = Eigen::Map<const Eigen::VectorXd>(roadmap_.state_data(from), d_);
            roadmap_.add_node_by_ids(c.state, c.targets, c.costs, d_);
        }
    }

    // Checks the one edge `e`, as check does.
    void check_one(std::uint32_t e) {
        check_scratch_.one.assign(1, e);
        check(check_scratch_.one);
    }

    // Ids in a search: roadmap ids, and n and n + 1 for the endpoints that are not stored (n:
    // the roadmap's size as the search starts).
    struct SearchIds {
        std::int32_t n;
        std::int32_t of(std::int32_t ref) const {
            return ref == kStartRef ? n : ref == kGoalRef ? n + 1 : ref;
        }
        std::int32_t ref(std::int32_t id) const {
            return id == n ? kStartRef : id == n + 1 ? kGoalRef : id;
        }
    };

    // A search's lower bound on the cost from `ref` to the goal: the metric for A* over
    // lengths, 0 (Dijkstra) otherwise.
    double estimate_to_goal(std::int32_t ref) const {
        const bool astar = request_.query.astar && request_.build.cost == EdgeCost::kLength;
        return astar ? space_.states.distance(state_of(ref), state_of(goal_ref_)) : 0.0;
    }

    // One search that checks each edge as the node it leads to comes first in the queue
    // through it: an invalid edge is dropped there and the node is offered again through its
    // other edges from nodes already expanded, so the search goes on round the wall instead of
    // starting over. Every edge of the path it returns is checked. Same order and tie rule as
    // `search`.
    bool search_checking_edges(std::vector<std::int32_t>& path, std::int64_t& expanded) {
        const std::int32_t n = roadmap_.n_states();
        const SearchIds ids{n};
        constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();
        const auto total = static_cast<std::size_t>(n) + 2;
        std::vector<double> best(total, kInfinity);
        std::vector<std::uint32_t> via(total, kNoEdge);
        std::vector<std::uint8_t> closed(total, 0);
        // (estimate, search id, cost so far, edge): the first two decide the order as in
        // `search`; an entry whose cost is no longer the node's best is stale.
        using Entry = std::tuple<double, std::int32_t, double, std::uint32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
        const std::int32_t source = ids.of(start_ref_);
        const std::int32_t target = ids.of(goal_ref_);
        best[static_cast<std::size_t>(source)] = 0.0;
        open.emplace(estimate_to_goal(start_ref_), source, 0.0, kNoEdge);
        const auto relax = [&](std::int32_t from, std::uint32_t e) {
            const LazyEdge& edge = graph_.edge(e);
            if (edge.known == Known::kInvalid) return;
            const std::int32_t ref = ids.ref(from);
            const std::int32_t other = ids.of(edge.from == ref ? edge.to : edge.from);
            const auto to = static_cast<std::size_t>(other);
            if (closed[to] != 0) return;
            const double through = best[static_cast<std::size_t>(from)] + edge.cost;
            if (through < best[to]) {
                best[to] = through;
                via[to] = e;
                open.emplace(through + estimate_to_goal(ids.ref(other)), other, through, e);
            }
        };
        while (!open.empty()) {
            const auto [estimate, here, cost, e] = open.top();
            open.pop();
            const auto at = static_cast<std::size_t>(here);
            if (closed[at] != 0 || cost != best[at] || e != via[at]) continue;
            if (e != kNoEdge && graph_.edge(e).known == Known::kUnchecked) {
                check_one(e);
                if (graph_.edge(e).known == Known::kInvalid) {
                    // Offered again through its other edges from expanded nodes: those offers
                    // lost to this one when they were made.
                    best[at] = kInfinity;
                    via[at] = kNoEdge;
                    const std::int32_t ref = ids.ref(here);
                    for (const std::uint32_t other_edge : graph_.incident_to(ref)) {
                        const LazyEdge& edge = graph_.edge(other_edge);
                        const std::int32_t from = ids.of(edge.from == ref ? edge.to : edge.from);
                        if (closed[static_cast<std::size_t>(from)] != 0) relax(from, other_edge);
                    }
                    continue;
                }
            }
            closed[at] = 1;
            if (++expanded % kExpansionsPerCheckpoint == 0) {
                call_checkpoint(termination_.checkpoint);
                if (termination_.out_of_time()) return false;
            }
            if (here == target) break;
            for (const std::uint32_t out : graph_.incident_to(ids.ref(here))) relax(here, out);
        }
        path.clear();
        if (closed[static_cast<std::size_t>(target)] == 0) return false;
        for (std::int32_t id = target; id != source;) {
            path.push_back(ids.ref(id));
            const LazyEdge& edge = graph_.edge(via[static_cast<std::size_t>(id)]);
            id = ids.of(ids.of(edge.from) == id ? edge.to : edge.from);
        }
        path.push_back(start_ref_);
        std::reverse(path.begin(), path.end());
        return true;
    }

    // A* (Dijkstra for squared costs) over every edge not known invalid; of equally promising
    // nodes the lower search id goes first, the endpoints not stored taking the ids n and n + 1.
    bool search(std::vector<std::int32_t>& path, std::vector<std::uint32_t>& edges,
                std::int64_t& expanded) {
        const std::int32_t n = roadmap_.n_states();
        const SearchIds ids{n};
        const auto total = static_cast<std::size_t>(n) + 2;
        std::vector<double> best(total, kInfinity);
        std::vector<std::uint32_t> via(total, 0);
        std::vector<std::uint8_t> closed(total, 0);
        using Entry = std::pair<double, std::int32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
        const std::int32_t source = ids.of(start_ref_);
        const std::int32_t target = ids.of(goal_ref_);
        best[static_cast<std::size_t>(source)] = 0.0;
        open.emplace(estimate_to_goal(start_ref_), source);
        while (!open.empty()) {
            const std::int32_t here = open.top().second;
            open.pop();
            const auto at = static_cast<std::size_t>(here);
            if (closed[at] != 0) continue;
            closed[at] = 1;
            if (++expanded % kExpansionsPerCheckpoint == 0) {
                call_checkpoint(termination_.checkpoint);
            }
            if (here == target) break;
            const std::int32_t ref = ids.ref(here);
            for (const std::uint32_t e : graph_.incident_to(ref)) {
                const LazyEdge& edge = graph_.edge(e);
                if (edge.known == Known::kInvalid) continue;
                const std::int32_t other = ids.of(edge.from == ref ? edge.to : edge.from);
                const auto to = static_cast<std::size_t>(other);
                if (closed[to] != 0) continue;
                const double through = best[at] + edge.cost;
                if (through < best[to]) {
                    best[to] = through;
                    via[to] = e;
                    open.emplace(through + estimate_to_goal(ids.ref(other)), other);
                }
            }
        }
        path.clear();
        edges.clear();
        if (closed[static_cast<std::size_t>(target)] == 0) return false;
        for (std::int32_t id = target; id != source;) {
            path.push_back(ids.ref(id));
            const LazyEdge& edge = graph_.edge(via[static_cast<std::size_t>(id)]);
            edges.push_back(via[static_cast<std::size_t>(id)]);
            id = ids.of(ids.of(edge.from) == id ? edge.to : edge.from);
        }
        path.push_back(start_ref_);
        std::reverse(path.begin(), path.end());
        std::reverse(edges.begin(), edges.end());
        return true;
    }

    // Fills the result from the checked path (empty when none), with the endpoints' checked
    // links as the overlay keep_endpoints adds.
    PlanResult finish(PlanResult& result, const std::vector<std::int32_t>& path,
                      BuildStatus built) {
        const std::int32_t n = roadmap_.n_states();
        QueryResult& query = result.query;
        query.start.stored = start_ref_ != kStartRef;
        query.goal.stored = goal_ref_ != kGoalRef;
        query.start_id = query.start.stored ? start_ref_ : n;
        query.goal_id = query.goal.stored ? goal_ref_ : n + 1;
        for (const std::int32_t ref : {kStartRef, kGoalRef}) {
            EndpointLinks& links = ref == kStartRef ? query.start : query.goal;
            if (links.stored) continue;
            for (const std::uint32_t e : graph_.incident_to(ref)) {
                const LazyEdge& edge = graph_.edge(e);
                // The start's link to the goal is the goal's to give.
                if (edge.known != Known::kValid || (ref == kStartRef && edge.to == kGoalRef) ||
                    (ref == kStartRef && edge.from == kGoalRef)) {
                    continue;
                }
                const std::int32_t other = edge.from == ref ? edge.to : edge.from;
                links.targets.push_back(other == kStartRef ? query.start_id : other);
                links.costs.push_back(edge.cost);
            }
        }
        if (path.empty()) {
            result.status = built == BuildStatus::kNoFreeRoom ? PlanStatus::kNoFreeRoom
                                                              : PlanStatus::kBudgetSpent;
            result.path.resize(0, d_);
            result.roadmap_path = result.path;
            return result;
        }
        query.found = true;
        query.path.resize(static_cast<Eigen::Index>(path.size()), d_);
        for (std::size_t r = 0; r < path.size(); ++r) {
            query.ids.push_back(path[r] == kStartRef  ? query.start_id
                                : path[r] == kGoalRef ? query.goal_id
                                                      : path[r]);
            query.path.row(static_cast<Eigen::Index>(r)) =
                Eigen::Map<const Eigen::RowVectorXd>(state_of(path[r]), d_);
        }
        result.status = PlanStatus::kFound;
        result.roadmap_path = query.path;
        finish_found_path(space_, request_, termination_, result);
        return result;
    }

    const PlanningSpace& space_;
    Roadmap& roadmap_;
    const PlanRequest& request_;
    const Termination& termination_;
    const BuildProgress& progress_;
    NearestIndex index_;
    Engine engine_;
    const std::unique_ptr<Sampler> uniform_;
    const Sampler& sampler_;
    const int d_;
    LazyGraph graph_;
    // check's buffers, kept between calls: the search that checks edge by edge calls it once
    // per edge.
    struct CheckScratch {
        std::vector<double> starts;
        std::vector<double> ends;
        std::vector<std::uint8_t> valid;
        std::vector<std::uint32_t> joined;
        std::vector<std::uint32_t> one;
        std::vector<std::int32_t> targets;
        std::vector<double> costs;
        Eigen::VectorXd state;
    } check_scratch_;
    std::int32_t start_ref_ = kStartRef;
    std::int32_t goal_ref_ = kGoalRef;
    // Whether a round has needed the edge-by-edge search: later rounds start with it.
    bool edge_by_edge_ = false;
};

class LazyPrmPlanner : public Planner {
  public:
    std::string name() const override { return "lazy-prm"; }

    PlanResult solve(const PlanningSpace& space, Roadmap& roadmap, const PlanRequest& request,
                     const Termination& termination, const BuildProgress& progress) const override {
        LazySolve solve(space, roadmap, request, termination, progress);
        return solve.run();
    }
};

}  // namespace

std::unique_ptr<Planner> make_lazy_prm_planner() { return std::make_unique<LazyPrmPlanner>(); }
