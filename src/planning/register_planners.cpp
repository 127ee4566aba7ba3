/*
 * Exposes path planning to Python: solving from a start to a goal, querying an existing roadmap
 * and shortening a path. Arguments are checked and option names turned into enums or flags while
 * the interpreter lock is held, the C++ work then runs with the lock released, and the outcome is
 * converted to Python once the lock is back. The solving entry also chooses between a roadmap of
 * its own and one the caller passes, and gathers node and time limits into one Termination that
 * bounds the planner. A caller's roadmap is kept under a ReadGuard while a search runs on it
 * without the lock.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "bindings/casters.hpp"
#include "bindings/lock_free_checkpoint.hpp"
#include "planners/parallel_checker.hpp"
#include "planners/planner.hpp"
#include "planners/sampler.hpp"
#include "planning/native_space.hpp"
#include "planning/registration.hpp"

namespace py = pybind11;

namespace {

// Names are matched exactly, so "Length" raises. The function argument becomes the prefix of the
// message, which lets solve and query_path share this parser and the two below it while each error
// still names its caller.
EdgeCost parse_cost(const char* function, const std::string& name) {
    if (name == "length") return EdgeCost::kLength;
    if (name == "squared") return EdgeCost::kSquaredLength;
    throw py::value_error(std::string(function) + ": cost must be 'length' or 'squared', not '" +
                          name + "'");
}

// solve uses the result twice, for joining samples to the roadmap and for joining the endpoints to
// it; query_path needs it for the endpoints alone.
ConnectRule parse_connect(const char* function, const std::string& name) {
    if (name == "every") return ConnectRule::kEveryNeighbour;
    if (name == "component") return ConnectRule::kOncePerComponent;
    throw py::value_error(std::string(function) +
                          ": connect must be 'every' or 'component', not '" + name + "'");
}

// The answer goes straight into QueryOptions::astar: true selects A*, false Dijkstra.
bool parse_search(const char* function, const std::string& name) {
    if (name == "astar") return true;
    if (name == "dijkstra") return false;
    throw py::value_error(std::string(function) + ": search must be 'astar' or 'dijkstra', not '" +
                          name + "'");
}

// Must pass for both points before endpoints_valid runs, because that function copies them into
// rows of exactly d columns. In a space of dimension 3, a start with 2 coordinates is refused here
// with both numbers in the message.
void check_endpoint(const char* function, const NativeSpace& space, const Eigen::VectorXd& point,
                    const char* role) {
    const int d = space.states->dimension();
    if (point.size() != d) {
        throw py::value_error(std::string(function) + ": the " + role + " has " +
                              std::to_string(point.size()) +
                              " coordinates; the space's states have " + std::to_string(d));
    }
    // Checked apart from validity because every ordered comparison with NaN is false, so a checker
    // that looks for a violated bound could let such a point through.
    if (!point.allFinite()) {
        throw py::value_error(std::string(function) + ": the " + role + " holds NaN or infinity");
    }
}

// Whether the checker takes both endpoints; asked in one call.
std::pair<bool, bool> endpoints_valid(const NativeSpace& space, const Eigen::VectorXd& start,
                                      const Eigen::VectorXd& goal) {
    const int d = space.states->dimension();
    // The checker receives a bare pointer and a count, so the states must lie one after the other:
    // with d = 3 the buffer reads s0 s1 s2 g0 g1 g2. Eigen's default column order would interleave
    // them as s0 g0 s1 and so on.
    Eigen::Matrix<double, 2, Eigen::Dynamic, Eigen::RowMajor> both(2, d);
    both.row(0) = start.transpose();
    both.row(1) = goal.transpose();
    // Starting from 0 means that a flag the checker does not write counts as invalid.
    std::uint8_t flags[2] = {0, 0};
    space.validity->valid_states(both.data(), 2, flags);
    return {flags[0] != 0, flags[1] != 0};
}

// Formats a point for an error message, such as "(0.5, 1.0)". Python's repr gives the shortest
// digits that read back as the same double, where std::to_string would cut to six decimals. It
// creates Python objects, so the caller must hold the interpreter lock.
std::string show(const Eigen::VectorXd& point) {
    std::string text = "(";
    for (Eigen::Index i = 0; i < point.size(); ++i) {
        text += (i > 0 ? ", " : "") + py::repr(py::float_(point[i])).cast<std::string>();
    }
    return text + ")";
}

constexpr const char* kSolveDoc = R"doc(
Plan in ``space`` from ``start`` to ``goal`` with the planner called ``planner``.

Without the interpreter lock: a Python space's methods take it for each batch. Grows a roadmap
in rounds (``first_round`` nodes, then doubling) until a path is found, ``max_nodes`` are reached or
``time_limit`` passes; with ``nodes`` builds that many in one round; a ``roadmap`` given is
searched as it is. Each search connects the endpoints to their
``candidates`` nearest states in an overlay that leaves the roadmap unchanged, searches
(``"astar"`` with the metric as heuristic, or ``"dijkstra"``), and with ``simplify`` shortens
the path (never more waypoints, never longer), stopping at the time limit with what it has.
Ctrl-C stops it (KeyboardInterrupt).

Args:
    space: a NativeSpace.
    start, goal: states of the space's dimension; both must be valid.
    planner: the planner's name (see ``planner_names``).
    roadmap: a roadmap of this space to search instead of building one.
    nodes: roadmap nodes to build in one round, or None to grow in rounds.
    max_nodes: the node budget of the rounds; None for no limit but time.
    k: nearest states each new sample is offered.
    seed: seeds sampling and shortening.
    simplify: whether to shorten the path.
    cost: "length" or "squared" pricing of edges.
    search: "astar" or "dijkstra".
    candidates: nearest roadmap states each endpoint is offered.
    batch_size: sampler attempts per batch.
    keep_endpoints: add the endpoints to the roadmap for good when a path is found.
    progress: called now and then with the number of nodes built.
    time_limit: seconds after which the build stops and the search runs on what there is; the
        shortening stops then too, after its first skipping pass.
    sampler: "uniform", "bridge", "gaussian" or "corners".
    corners: an (n, 2) array of obstacle corners for the "corners" sampler.
    corner_deviation: how far from its corner the "corners" sampler draws (the normal
        deviation); 3% of the larger range of the first two coordinates when None.
    workers: threads that answer the space's checks; the result is the same for any number.
        A checker that is not thread-safe is asked from one thread whatever is given.
    connect: "every" joins a new sample to each of its k nearest it reaches; "component" to
        one per connected component (the nearest it reaches), for expensive motion checks.
    first_round: nodes of the first round when growing in rounds.
    search_first: search once before the first round (on an empty roadmap: the straight motion
        from start to goal).
    slide_steps: positions a waypoint is tried at when shortening slides it: 1, 1/2, ... of the
        way to its target. Fewer keep paths farther from obstacles, whose motions cost less to
        certify.
    slide_refinements: halvings of the gap between the farthest position a slide reached and
        the failed one before it; 0 keeps a waypoint on the positions of ``slide_steps``.
    shortcut_tries: random shortcuts shortening tries per segment of the path in each round.
    min_gain: shortening stops after a round that shortens the path by less than this share of
        its length.
    partial_shortcuts: shortening also straightens one coordinate at a time over stretches of
        the path (for a joint, possibly the other way round).
    corner_passes: passes, after shortening's rounds, that cut each turn of the path into two
        with the waypoints the rounds removed (a body rounds an obstacle's corner on an arc).
    routes: roadmaps prm grows for the query: once it has a path on a roadmap of at most 1000
        nodes, it grows routes - 1 more, independent ones (each at most twice the nodes, within
        the time limit) and returns the shortest shortened path; their time counts as
        shortening. At least 1.
    uniform_first_round: prm's first round on an empty roadmap draws uniformly, whatever the
        sampler; later rounds use it.
    stop_on_join: with connect="component", prm's round ends once the nodes the start and the
        goal were joined to after the last round are connected, without growing on to its
        target.

Returns:
    A dict: status ("found", "budget_spent", "no_free_room", or "unreachable" when the space
    proves that no path joins the endpoints, before building anything), path, roadmap_path,
    cost, length, nodes_expanded, nodes (in the roadmap, before any endpoint is kept), workers
    (the threads used), build_time, query_time (connect_time of it joining the endpoints),
    simplify_time and roadmap.

Raises:
    ValueError: endpoints of the wrong size, holding NaN or not valid; bad options.
)doc";

constexpr const char* kQueryDoc = R"doc(
Search ``roadmap`` from ``start`` to ``goal`` without changing it: the endpoints are joined to
their ``candidates`` nearest states through valid motions in an overlay (with ``connect`` =
"component", to the nearest one they reach in each connected component), and the search runs
over the roadmap's edges plus the overlay, without the interpreter lock.

Returns:
    A dict: found, path (one state per row), cost, nodes_expanded, and start_links and
    goal_links (the node ids each endpoint was joined to; the goal's may hold the roadmap's
    size, standing for the start; none for an endpoint stored in the roadmap).
)doc";

constexpr const char* kShortenDoc = R"doc(
``path`` shortened in ``space``: never more waypoints, never longer under the metric, every
new motion checked by the space; the same seed gives the same result. After ``time_limit``
seconds the shortening stops with what it has; a first pass that joins each waypoint to the
farthest one it reaches ahead runs whatever the limit. ``corner_passes`` passes then cut the
path's turns with the waypoints shortening removed (for bodies, which round corners on arcs).
)doc";

// Seconds: about 30 years, far inside what the steady clock can count in nanoseconds.
constexpr double kLongestDeadline = 1e9;

}  // namespace

void register_planners(py::module_& m) {
    m.attr("MAX_WORKERS") = ParallelChecker::kMaxWorkers;
    m.def("planner_names", &planner_names, "The names of the planners ``solve`` knows.");
    // Works in three stages: check everything and fill a PlanRequest, run the planner inside one
    // block without the interpreter lock, then build the result dict. All option checks come
    // before that block, so a bad option raises before any node is built or any state is checked.
    m.def(
        "solve",
        [](const NativeSpace& space, const Eigen::VectorXd& start, const Eigen::VectorXd& goal,
           const std::string& planner_name, const py::object& roadmap_object,
           std::optional<std::int64_t> nodes, int k, std::uint64_t seed, bool simplify,
           const std::string& cost, const std::string& search, int candidates, int batch_size,
           bool keep, const py::object& progress, std::optional<double> time_limit,
           std::optional<std::int64_t> max_nodes, const std::string& sampler_name,
           const std::optional<Eigen::MatrixXd>& corners, int workers,
           std::optional<double> corner_deviation, const std::string& connect,
           std::int64_t first_round, bool search_first, int slide_steps, int slide_refinements,
           int shortcut_tries, double min_gain, bool partial_shortcuts, int corner_passes,
           int routes, bool uniform_first_round, bool stop_on_join) {
            check_endpoint("solve", space, start, "start");
            check_endpoint("solve", space, goal, "goal");
            // Both sizes are checked when given, even if a roadmap is passed too and neither will
            // be used; nodes = 0 therefore raises in every case.
            if (nodes && *nodes < 1) {
                throw py::value_error("solve: nodes must be at least 1, not " +
                                      std::to_string(*nodes));
            }
            if (max_nodes && *max_nodes < 1) {
                throw py::value_error("solve: max_nodes must be at least 1, not " +
                                      std::to_string(*max_nodes));
            }
            if (workers < 1) {
                throw py::value_error("solve: workers must be at least 1, not " +
                                      std::to_string(workers));
            }
            if (first_round < 1) {
                throw py::value_error("solve: first_round must be at least 1, not " +
                                      std::to_string(first_round));
            }
            // Stays empty when corners is None, and also for an array of 0 rows and 2 columns, so
            // make_sampler sees the same input in both cases. Whether the chosen sampler needs
            // corners is left to make_sampler.
            std::vector<Eigen::Vector2d> corner_points;
            if (corners) {
                if (corners->cols() != 2) {
                    throw py::value_error("solve: corners must have 2 columns, not " +
                                          std::to_string(corners->cols()));
                }
                for (Eigen::Index r = 0; r < corners->rows(); ++r) {
                    corner_points.emplace_back((*corners)(r, 0), (*corners)(r, 1));
                }
            }
            // Both tests are needed: infinity is greater than 0 and would pass the second alone.
            // NaN fails either one.
            if (corner_deviation &&
                !(std::isfinite(*corner_deviation) && *corner_deviation > 0.0)) {
                throw py::value_error("solve: corner_deviation must be positive and finite, not " +
                                      std::to_string(*corner_deviation));
            }
            // The request keeps just a raw pointer to this sampler, so the owner has to live until
            // plan_query has returned. Being local to the whole lambda, it does.
            const std::unique_ptr<Sampler> sampler =
                make_sampler(sampler_name, corner_points, corner_deviation);
            // Written as a negated acceptance so that NaN, which fails >= 0, is refused. A limit
            // of 0 is allowed and gives a deadline that has passed by the time planning starts.
            if (time_limit && !(*time_limit >= 0.0 && std::isfinite(*time_limit))) {
                throw py::value_error(
                    "solve: time_limit must be a finite number of seconds, 0 or"
                    " more");
            }
            const std::unique_ptr<Planner> planner = make_planner(planner_name);
            // Fields are filled in as their options pass their checks. A throw halfway leaves
            // nothing behind, since the request is local and no roadmap has been touched yet.
            PlanRequest request;
            request.start = start;
            request.goal = goal;
            request.seed = seed;
            request.build.k = k;
            request.build.batch_size = batch_size;
            request.build.cost = parse_cost("solve", cost);
            request.build.sampler = sampler.get();
            request.build.workers = workers;
            request.build.connect = parse_connect("solve", connect);
            request.first_round = first_round;
            request.search_first = search_first;
            if (slide_steps < 1) {
                throw py::value_error("solve: slide_steps must be at least 1, not " +
                                      std::to_string(slide_steps));
            }
            request.shorten.move_steps = slide_steps;
            if (slide_refinements < 0) {
                throw py::value_error("solve: slide_refinements must be 0 or more, not " +
                                      std::to_string(slide_refinements));
            }
            request.shorten.refine_steps = slide_refinements;
            if (shortcut_tries < 0) {
                throw py::value_error("solve: shortcut_tries must be 0 or more, not " +
                                      std::to_string(shortcut_tries));
            }
            request.shorten.tries_per_segment = shortcut_tries;
            // The negated range also refuses NaN. The message uses repr because a value such as
            // -1e-9 would appear as "-0.000000" through std::to_string and hide why it was
            // refused.
            if (!(min_gain >= 0.0 && min_gain < 1.0)) {
                throw py::value_error("solve: min_gain must be at least 0 and below 1, not " +
                                      py::repr(py::float_(min_gain)).cast<std::string>());
            }
            request.shorten.min_gain = min_gain;
            request.shorten.partial_shortcuts = partial_shortcuts;
            if (corner_passes < 0) {
                throw py::value_error("solve: corner_passes must be 0 or more, not " +
                                      std::to_string(corner_passes));
            }
            request.shorten.corner_passes = corner_passes;
            if (routes < 1) {
                throw py::value_error("solve: routes must be at least 1, not " +
                                      std::to_string(routes));
            }
            request.routes = routes;
            request.uniform_first_round = uniform_first_round;
            request.stop_on_join = stop_on_join;
            // The search must price edges as the build did, since the overlay's links are added up
            // together with the roadmap's own edges along one path.
            request.query.cost = request.build.cost;
            request.query.astar = parse_search("solve", search);
            request.query.candidates = candidates;
            // The endpoints join the roadmap by the rule its samples joined it by.
            request.query.once_per_component =
                request.build.connect == ConnectRule::kOncePerComponent;
            request.simplify = simplify;
            // These three values are already in the request, but nothing has read them yet; the
            // checks have only to come before plan_query.
            if (k < 1)
                throw py::value_error("solve: k must be at least 1, not " + std::to_string(k));
            if (candidates < 1) {
                throw py::value_error("solve: candidates must be at least 1, not " +
                                      std::to_string(candidates));
            }
            if (batch_size < 1) {
                throw py::value_error("solve: batch_size must be at least 1, not " +
                                      std::to_string(batch_size));
            }

            // The planner works through the pointer, which leads either to this local roadmap,
            // grown from empty, or to the caller's object, which the roadmap_object argument keeps
            // alive for the whole call.
            Roadmap fresh;
            Roadmap* roadmap = &fresh;
            // Optional because only a caller's roadmap can be reached by other threads; the local
            // one needs no guard. It is declared outside the unlocked block so that it can be
            // dropped at a chosen point after the search.
            std::optional<ReadGuard> guard;
            Termination termination;
            if (!roadmap_object.is_none()) {
                roadmap = &roadmap_object.cast<Roadmap&>();
                // The dimension is compared only once the roadmap holds states, so an empty
                // roadmap is accepted whatever its state_size says.
                if (roadmap->n_states() > 0 && roadmap->state_size() != space.states->dimension()) {
                    throw py::value_error("solve: the roadmap holds states of length " +
                                          std::to_string(roadmap->state_size()) +
                                          ", the space's have " +
                                          std::to_string(space.states->dimension()));
                }
                // A reused roadmap is searched as it is, and no other thread may add to it
                // while the lock is let go.
                termination.node_budget = roadmap->n_states();
                guard.emplace(roadmap->readers());
            } else if (nodes) {
                // A size given is built in one round and searched once.
                termination.node_budget = *nodes;
                // Replaces the first_round option, so the first round already fills the whole
                // budget: with nodes = 1000 both are 1000 and no second round can follow. Because
                // of the branch order, nodes also wins over max_nodes, and a given roadmap wins
                // over both.
                request.first_round = *nodes;
            } else if (max_nodes) {
                termination.node_budget = *max_nodes;
            }
            // Past kLongestDeadline the clock's count would overflow: so far off is no deadline.
            if (time_limit && *time_limit <= kLongestDeadline) {
                // Counted from here, so converting and checking the arguments does not use up the
                // limit. The cast is needed because fractional seconds do not convert implicitly
                // to the clock's integer ticks: 0.25 s becomes 250000000 ticks on a nanosecond
                // clock. A limit of 2e9 s skips this branch and keeps Termination's default
                // deadline.
                termination.deadline = Termination::Clock::now() +
                                       std::chrono::duration_cast<Termination::Clock::duration>(
                                           std::chrono::duration<double>(*time_limit));
            }

            // Declared outside the block because the result is turned into Python objects after
            // the lock has been taken back, when the checker and the checkpoints no longer exist.
            PlanResult result;
            int used_workers = 1;
            {
                // Both checkpoints are declared before the lock is released, so they are destroyed
                // after it is held again. The lambdas below capture them by reference and rely on
                // them outliving the planner call.
                LockFreeCheckpoint signals;
                LockFreeCheckpoint reporter(&progress);
                // termination outlives signals, so this callback must not be run after the block
                // ends.
                termination.checkpoint = [&signals] { signals(); };
                const py::gil_scoped_release release;
                // Asked directly on this thread, ahead of any planning, so an invalid endpoint
                // costs one call with two states and no roadmap is built for it.
                const auto [start_ok, goal_ok] = endpoints_valid(space, start, goal);
                // When both endpoints are invalid the message names the start, since start_ok is
                // tested first.
                if (!start_ok || !goal_ok) {
                    // show needs the interpreter, so the lock is taken just for building the
                    // message. On the throw it is let go first, and then the destructor of release
                    // takes it back for the caller.
                    const py::gil_scoped_acquire acquire;
                    throw py::value_error(
                        "solve: the " +
                        std::string(start_ok ? "goal " + show(goal) : "start " + show(start)) +
                        " is not a valid state of the space");
                }
                // Every check goes through the spreader; with one worker it answers on this
                // thread, and with more the answers are the same, so the roadmap is too.
                const ParallelChecker parallel(*space.validity, space.states->dimension(), workers);
                const PlanningSpace view{*space.states, parallel};
                // A checker asked from one thread only keeps the builder to one batch per call,
                // as it has always seen them.
                request.build.workers = parallel.workers();
                // The roadmap is changed in place; the returned result carries the path, the
                // status, the timings and the links that keep_endpoints needs later.
                result = plan_query(*planner, view, *roadmap, request, termination,
                                    [&reporter](std::int64_t done) { reporter(done); });
                used_workers = parallel.workers();
            }
            // Has to come before keep_endpoints, which writes to the roadmap that this guard holds
            // for reading.
            guard.reset();
            // Taken before the endpoints are kept, so "nodes" counts what was there for the search
            // and not the start and goal added afterwards.
            const std::int64_t nodes_built = roadmap->n_states();
            if (keep && result.status == PlanStatus::kFound) {
                keep_endpoints(*roadmap, result.query, start, goal);
            }
            // A closing report, made with the lock held and only for a roadmap built here. Its
            // count is read again after keep_endpoints, so it can be larger than the "nodes"
            // entry. An exception raised by the callback leaves solve.
            if (!progress.is_none() && roadmap_object.is_none()) progress(roadmap->n_states());

            py::dict out;
            out["status"] = status_name(result.status);
            out["path"] = std::move(result.path);
            out["roadmap_path"] = std::move(result.roadmap_path);
            // Without a path both numbers are infinity, so comparing the costs of several calls
            // still ranks a failed one last.
            out["cost"] = result.status == PlanStatus::kFound ? result.cost : INFINITY;
            out["length"] = result.status == PlanStatus::kFound ? result.length : INFINITY;
            out["nodes_expanded"] = result.nodes_expanded;
            out["nodes"] = nodes_built;
            out["workers"] = used_workers;
            out["build_time"] = result.build_seconds;
            out["query_time"] = result.query_seconds;
            out["connect_time"] = result.query.connect_seconds;
            out["simplify_time"] = result.simplify_seconds;
            // Moves the local roadmap into a new Python object, so the roadmap pointer must not be
            // read after this. A roadmap that was passed in comes back as the same object, with
            // any kept endpoints in it.
            out["roadmap"] = roadmap_object.is_none() ? py::cast(std::move(fresh)) : roadmap_object;
            return out;
        },
        py::arg("space"), py::arg("start"), py::arg("goal"), py::kw_only(),
        py::arg("planner") = "prm", py::arg("roadmap") = py::none(), py::arg("nodes") = py::none(),
        py::arg("k") = 15, py::arg("seed") = 0, py::arg("simplify") = true,
        py::arg("cost") = "length", py::arg("search") = "astar", py::arg("candidates") = 30,
        py::arg("batch_size") = kDefaultBatchSize, py::arg("keep_endpoints") = false,
        py::arg("progress") = py::none(), py::arg("time_limit") = py::none(),
        py::arg("max_nodes") = py::none(), py::arg("sampler") = "uniform",
        py::arg("corners") = py::none(), py::arg("workers") = 1,
        py::arg("corner_deviation") = py::none(), py::arg("connect") = "every",
        py::arg("first_round") = PlanRequest{}.first_round, py::arg("search_first") = false,
        py::arg("slide_steps") = ShortenOptions{}.move_steps,
        py::arg("slide_refinements") = ShortenOptions{}.refine_steps,
        py::arg("shortcut_tries") = ShortenOptions{}.tries_per_segment,
        py::arg("min_gain") = ShortenOptions{}.min_gain,
        py::arg("partial_shortcuts") = ShortenOptions{}.partial_shortcuts,
        py::arg("corner_passes") = ShortenOptions{}.corner_passes,
        py::arg("routes") = PlanRequest{}.routes,
        py::arg("uniform_first_round") = PlanRequest{}.uniform_first_round,
        py::arg("stop_on_join") = PlanRequest{}.stop_on_join, kSolveDoc);
    // Takes the roadmap as const and runs a single search: no growth, no shortening and no kept
    // endpoints. Its checks are reached through space.view(), without the spreader that solve puts
    // in between.
    m.def(
        "query_path",
        [](const NativeSpace& space, const Roadmap& roadmap, const Eigen::VectorXd& start,
           const Eigen::VectorXd& goal, int candidates, const std::string& search,
           const std::string& cost, const std::string& connect) {
            check_endpoint("query", space, start, "start");
            check_endpoint("query", space, goal, "goal");
            if (roadmap.n_states() > 0 && roadmap.state_size() != space.states->dimension()) {
                throw py::value_error("query: the roadmap holds states of length " +
                                      std::to_string(roadmap.state_size()));
            }
            QueryOptions options;
            options.candidates = candidates;
            options.astar = parse_search("query", search);
            options.cost = parse_cost("query", cost);
            // Reduced to a flag here, as only the endpoints are joined; the roadmap's own edges
            // stay as they were built.
            options.once_per_component =
                parse_connect("query", connect) == ConnectRule::kOncePerComponent;
            QueryResult result;
            {
                // Order matters: the guard is taken before the interpreter lock is let go and
                // dropped after it is back, so there is no moment at which another Python thread
                // could add states while the index or the search reads them.
                const ReadGuard guard(roadmap.readers());
                LockFreeCheckpoint signals;
                const py::gil_scoped_release release;
                // Built anew for every call from the roadmap's present states, and under the guard
                // so that the index and the roadmap agree throughout the search.
                const NearestIndex index(*space.states, roadmap);
                result = query_roadmap(space.view(), roadmap, index, start, goal, options,
                                       [&signals] { signals(); });
            }
            py::dict out;
            out["found"] = result.found;
            // A failed search gives a matrix of 0 rows that still has the space's number of
            // columns, so callers can rely on the shape's second entry.
            out["path"] = result.found ? std::move(result.path)
                                       : Eigen::MatrixXd(0, space.states->dimension());
            out["cost"] = result.found ? result.cost : INFINITY;
            out["nodes_expanded"] = result.nodes_expanded;
            // Handed over whether or not a path was found, which lets a caller tell an endpoint
            // that joined nothing from a roadmap that does not connect.
            out["start_links"] = std::move(result.start.targets);
            out["goal_links"] = std::move(result.goal.targets);
            return out;
        },
        py::arg("space"), py::arg("roadmap"), py::arg("start"), py::arg("goal"), py::kw_only(),
        py::arg("candidates") = 30, py::arg("search") = "astar", py::arg("cost") = "length",
        py::arg("connect") = "every", kQueryDoc);
    // Works on a path alone, without a roadmap. The checker is used directly on the calling
    // thread, and no checkpoint is set on the Termination here.
    m.def(
        "shorten",
        [](const NativeSpace& space, const Eigen::MatrixXd& path, std::uint64_t seed,
           std::optional<double> time_limit, int corner_passes) {
            if (path.cols() != space.states->dimension()) {
                throw py::value_error("shorten: the path's rows have " +
                                      std::to_string(path.cols()) +
                                      " coordinates; the space's states have " +
                                      std::to_string(space.states->dimension()));
            }
            if (time_limit && !(*time_limit >= 0.0)) {
                throw py::value_error("shorten: time_limit must be 0 or more seconds, not " +
                                      std::to_string(*time_limit));
            }
            if (corner_passes < 0) {
                throw py::value_error("shorten: corner_passes must be 0 or more, not " +
                                      std::to_string(corner_passes));
            }
            // Apart from corner_passes the options keep their defaults, the same ones that solve
            // offers as its keyword defaults.
            ShortenOptions options;
            options.corner_passes = corner_passes;
            Termination stop;
            if (time_limit) {
                stop.deadline = Termination::Clock::now() +
                                std::chrono::duration_cast<Termination::Clock::duration>(
                                    std::chrono::duration<double>(*time_limit));
            }
            // The matrix is computed without the lock, and the lock is back when the lambda
            // returns, before pybind11 converts the matrix to a Python object.
            const py::gil_scoped_release release;
            // A new generator for each call, so earlier calls cannot influence the random choices
            // of this one.
            Engine engine(seed);
            return shorten_path(*space.states, *space.validity, path, engine, options, stop);
        },
        py::arg("space"), py::arg("path"), py::kw_only(), py::arg("seed") = 0,
        py::arg("time_limit") = py::none(),
        py::arg("corner_passes") = ShortenOptions{}.corner_passes, kShortenDoc);
}
