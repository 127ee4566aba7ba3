#include "planners/query.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "cspace/euclidean_space.hpp"
#include "planners/components.hpp"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct OverlayEdge {
    std::int32_t target;  // a place
    double cost;
};

// What the search knows of a node, valid while the node's mark (kept apart, see SearchScratch)
// is the search's `seen` or `done`; any other mark leaves another search's leftovers, which
// count as untouched, so nothing is cleared between searches. Aligned to its size, so that each
// lies within one cache line: a search reads the nodes it reaches in no order, and one read
// then costs one fetch.
struct alignas(32) NodeState {
    double best = kInfinity;
    double estimate = -1.0;  // not computed yet
    std::int32_t parent = -1;
    std::int32_t overlay = -1;  // index of the node's overlay edges, if any
    std::int32_t slot = -1;     // where the node waits in the heap; -1 when it does not
};

// A waiting node: its key (best cost so far plus estimate), then its roadmap id for the tie
// rule, then its place, as one unsigned 128-bit number that orders as (key, id) does. Keys are
// never negative, never -0.0 and never NaN (costs are checked, estimates are lower bounds of 0 or
// more), and the bits of such doubles order as the doubles: a whole comparison is then one
// integer comparison, which the heap's pop makes without branches. No two entries share an id (a
// node waits once, its entry moved up when its key drops), so the place never decides, and the
// nodes come out in the order in which a heap holding every key a node was given (and passing
// over those of nodes expanded already) would give them.
__extension__ using HeapEntry = unsigned __int128;

HeapEntry heap_entry(double key, std::int32_t id, std::int32_t place) {
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof key, "a double has 64 bits");
    std::memcpy(&bits, &key, sizeof bits);
    return (HeapEntry{bits} << 64) | (HeapEntry{static_cast<std::uint32_t>(id)} << 32) |
           HeapEntry{static_cast<std::uint32_t>(place)};
}

std::int32_t place_of_entry(HeapEntry entry) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
}

// Marks a lambda the search calls once per edge: out of line, each call would save and restore
// the registers of the whole search.
#if defined(__GNUC__)
#define TESSAROID_INLINED __attribute__((always_inline))
#else
#define TESSAROID_INLINED
#endif

// Asks for the memory at `address` to be brought into the caches; changes nothing else.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    static_cast<void>(address);
#endif
}

// prefetch for every cache line of `bytes` bytes from `begin`.
inline void prefetch_span(const void* begin, std::size_t bytes) {
    constexpr std::size_t kLine = 64;
    const char* const first = static_cast<const char*>(begin);
    for (std::size_t offset = 0; offset < bytes; offset += kLine) prefetch(first + offset);
}

// A heap of four children per entry, the least entry at its front: half the levels of a binary
// heap, so a search's pops, which walk from the top to the bottom, take half the steps. Each
// node waits at most once, at its lowest key so far (an improvement moves its entry up instead
// of adding another), so the heap holds only the search's frontier, which stays small; every
// move of an entry notes its slot in the node's table.
void place_entry(HeapEntry* entries, NodeState* nodes, std::size_t at, HeapEntry entry) {
    entries[at] = entry;
    nodes[static_cast<std::size_t>(place_of_entry(entry))].slot = static_cast<std::int32_t>(at);
}

// Puts `entry`, whose key is no larger than that of the entry at slot `at` (or that fills the
// new slot `at` at the end), where it belongs above `at`.
void raise_entry(HeapEntry* entries, NodeState* nodes, std::size_t at, HeapEntry entry) {
    while (at > 0) {
        const std::size_t parent = (at - 1) / 4;
        if (!(entry < entries[parent])) break;
        place_entry(entries, nodes, at, entries[parent]);
        at = parent;
    }
    place_entry(entries, nodes, at, entry);
}

void push_entry(std::vector<HeapEntry>& heap, NodeState* nodes, HeapEntry entry) {
    heap.push_back(entry);
    raise_entry(heap.data(), nodes, heap.size() - 1, entry);
}

// Which child of a full family of four comes first is a coin toss to the branch predictor: it
// is chosen with selects instead, and only the one question of whether to go on down branches.
HeapEntry pop_entry(std::vector<HeapEntry>& heap, NodeState* nodes) {
    const HeapEntry top = heap.front();
    const HeapEntry last = heap.back();
    heap.pop_back();
    const std::size_t size = heap.size();
    if (size == 0) return top;
    HeapEntry* const entries = heap.data();
    std::size_t at = 0;
    for (;;) {
        const std::size_t first = 4 * at + 1;
        std::size_t best = first;
        if (first + 4 <= size) {
            const std::size_t low = entries[first + 1] < entries[first] ? first + 1 : first;
            const std::size_t high =
                entries[first + 3] < entries[first + 2] ? first + 3 : first + 2;
            best = entries[high] < entries[low] ? high : low;
        } else {
            if (first >= size) break;
            for (std::size_t child = first + 1; child < size; ++child) {
                if (entries[child] < entries[best]) best = child;
            }
        }
        if (!(entries[best] < last)) break;
        place_entry(entries, nodes, at, entries[best]);
        at = best;
    }
    place_entry(entries, nodes, at, last);
    return top;
}

// Each thread's search tables, kept from one search to the next: a search of a large roadmap
// touches a small part of them, and clearing or allocating them whole would cost more.
//
// The marks lie in an array of their own, eight times denser than the nodes: many of the edges
// an expansion relaxes (most, in a corridor) lead to nodes expanded already, and those are told
// apart there without fetching their tables.
struct SearchScratch {
    std::vector<NodeState> nodes;
    std::vector<std::uint32_t> marks;
    std::vector<HeapEntry> heap;
    std::vector<std::uint32_t> open_edges;  // an expansion's edges to nodes not expanded yet
    std::vector<std::vector<OverlayEdge>> overlay;
    std::uint32_t generation = 0;
};

// This thread's tables with room for `size` nodes and fresh marks for one search. Out of line:
// inlined, the compiler may look the thread's tables up again at every edge of the search
// instead of keeping their address.
[[gnu::noinline]] SearchScratch& search_scratch(std::size_t size) {
    thread_local SearchScratch scratch;
    if (scratch.nodes.size() < size) {
        scratch.nodes.resize(size);
        scratch.marks.resize(size, 0);
    }
    scratch.generation += 2;
    if (scratch.generation < 2) {  // the marks wrapped round: old ones could look fresh
        std::fill(scratch.marks.begin(), scratch.marks.end(), 0);
        scratch.generation = 2;
    }
    return scratch;
}

// Joins an endpoint not stored to its nearest states (and `extra`, when not null) through the
// valid motions from the endpoint: all in one call, or in waves of one per component.
EndpointLinks link_endpoint(const PlanningSpace& space, const Roadmap& roadmap,
                            const NearestIndex& index, const Eigen::VectorXd& point,
                            const QueryOptions& options, const double* extra,
                            std::int32_t extra_id) {
    const int d = space.states.dimension();
    const auto width = static_cast<std::size_t>(d);
    std::vector<Neighbor> nearest;
    index.k_nearest(point.data(), options.candidates, nearest);
    std::vector<std::int32_t> pending;
    pending.reserve(nearest.size());
    for (const Neighbor& n : nearest) pending.push_back(n.id);
    const bool offer_extra =
        extra != nullptr && std::find(pending.begin(), pending.end(), extra_id) == pending.end();

    EndpointLinks links;
    std::vector<std::int32_t> ids;
    std::vector<double> starts;
    std::vector<double> ends;
    std::vector<std::uint8_t> valid;
    // Asks about the motions from the endpoint to `ids` in one call; returns the answers.
    auto ask = [&](bool with_extra) {
        starts.clear();
        ends.clear();
        for (const std::int32_t id : ids) {
            starts.insert(starts.end(), point.data(), point.data() + d);
            const double* state = roadmap.state_data(id);
            ends.insert(ends.end(), state, state + d);
        }
        if (with_extra) {
            ids.push_back(extra_id);
            starts.insert(starts.end(), point.data(), point.data() + d);
            ends.insert(ends.end(), extra, extra + d);
        }
        valid.assign(ids.size(), 0);
        if (!ids.empty())
            space.validity.valid_motions(starts.data(), ends.data(), ids.size(), valid.data());
        for (std::size_t j = 0; j < ids.size(); ++j) {
            if (valid[j] == 0) continue;
            links.targets.push_back(ids[j]);
            links.costs.push_back(
                edge_cost(space.states, options.cost, &starts[j * width], &ends[j * width]));
        }
    };

    if (!options.once_per_component) {
        ids = pending;
        ask(offer_extra);
        return links;
    }
    Components components(roadmap);
    std::vector<std::int32_t> roots(pending.size());
    for (std::size_t j = 0; j < pending.size(); ++j) roots[j] = components.find(pending[j]);
    std::vector<std::int32_t> linked;   // roots the endpoint has a link into
    std::vector<std::int32_t> in_wave;  // roots asked about in this wave
    std::vector<std::uint8_t> asked(pending.size(), 0);
    auto holds = [](const std::vector<std::int32_t>& set, std::int32_t root) {
        return std::find(set.begin(), set.end(), root) != set.end();
    };
    for (bool first = true;; first = false) {
        ids.clear();
        in_wave.clear();
        std::vector<std::size_t> wave;
        for (std::size_t j = 0; j < pending.size(); ++j) {
            if (asked[j] != 0 || holds(linked, roots[j]) || holds(in_wave, roots[j])) continue;
            asked[j] = 1;
            in_wave.push_back(roots[j]);
            wave.push_back(j);
            ids.push_back(pending[j]);
        }
        if (wave.empty() && !(first && offer_extra)) break;
        const std::size_t before = links.targets.size();
        ask(first && offer_extra);
        // The links just made name their candidates in wave order; mark their components.
        for (std::size_t j = 0, l = before; j < wave.size() && l < links.targets.size(); ++j) {
            if (links.targets[l] != pending[wave[j]]) continue;
            linked.push_back(roots[wave[j]]);
            ++l;
        }
        if (wave.empty()) break;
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
    const auto connecting = std::chrono::steady_clock::now();
    if (!result.start.stored) {
        result.start = link_endpoint(space, roadmap, index, start, options, nullptr, -1);
    }
    if (!result.goal.stored) {
        result.goal =
            link_endpoint(space, roadmap, index, goal, options, start.data(), result.start_id);
    }

    result.connect_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - connecting).count();
    const SearchGraphCache::Entry cached = roadmap.search_graph();
    // The search runs over places: those of the search graph when the roadmap has one (see
    // SearchGraph), else the node ids themselves. The endpoints that are not stored take the
    // places after the roadmap's, as they take the ids after its ids.
    const SearchGraph* const graph = cached.graph.get();
    auto place_of = [&](std::int32_t id) {
        return id < n && graph != nullptr ? graph->place_of(id) : id;
    };
    const std::int32_t start_place = place_of(result.start_id);
    const std::int32_t goal_place = place_of(result.goal_id);
    auto id_of = [&](std::int32_t place) {
        return place < n && graph != nullptr ? graph->id_of(place) : place;
    };
    auto state_of = [&](std::int32_t place) -> const double* {
        if (place < n) return graph != nullptr ? graph->state(place) : roadmap.state_data(place);
        return place == start_place ? start.data() : goal.data();
    };

    SearchScratch& scratch = search_scratch(static_cast<std::size_t>(n) + 2);
    const std::uint32_t seen = scratch.generation;
    const std::uint32_t done = seen + 1;
    // Plain pointers: the vectors do not grow during the search, and their addresses then stay
    // in registers instead of being read again at every edge.
    NodeState* const nodes = scratch.nodes.data();
    std::uint32_t* const marks = scratch.marks.data();
    auto touch = [&](std::int32_t place) -> NodeState& {
        NodeState& node = nodes[static_cast<std::size_t>(place)];
        std::uint32_t& mark = marks[place];
        if (mark != seen && mark != done) {
            node = NodeState{};
            mark = seen;
        }
        return node;
    };

    // The overlay: the endpoints' own edges, and the back edges roadmap nodes gain from them,
    // found through the node's `overlay` list.
    std::vector<std::vector<OverlayEdge>>& overlay = scratch.overlay;
    overlay.clear();
    auto overlay_of = [&](std::int32_t place) -> std::vector<OverlayEdge>& {
        NodeState& node = touch(place);
        if (node.overlay < 0) {
            node.overlay = static_cast<std::int32_t>(overlay.size());
            overlay.emplace_back();
        }
        return overlay[static_cast<std::size_t>(node.overlay)];
    };
    auto add_links = [&](std::int32_t from, const EndpointLinks& links) {
        for (std::size_t j = 0; j < links.targets.size(); ++j) {
            const std::int32_t to = place_of(links.targets[j]);
            overlay_of(from).push_back({to, links.costs[j]});
            overlay_of(to).push_back({from, links.costs[j]});
        }
    };
    add_links(start_place, result.start);
    add_links(goal_place, result.goal);

    // Lower bounds on the cost to the goal: the metric (when edges cost at least their length)
    // and, once the roadmap has landmarks, the triangle inequality through each of them.
    const bool astar = options.astar;
    const bool metric = astar && options.cost == EdgeCost::kLength;
    const Landmarks* landmarks = astar ? cached.landmarks.get() : nullptr;
    const int count = landmarks != nullptr ? landmarks->count() : 0;
    // For landmark l, the goal lies between goal_low[l] and goal_high[l] from it, as far as
    // bounds on the cost from a node v to the goal go: that cost is at least
    // max(goal_low - d(l, v), d(l, v) - goal_high). A goal that is not stored is reached
    // through one of its links t at cost c_t, so min(d(l, t) + c_t) and max(d(l, t) - c_t)
    // serve; links the landmark does not reach say nothing.
    std::vector<double> goal_low(static_cast<std::size_t>(count), kInfinity);
    std::vector<double> goal_high(static_cast<std::size_t>(count), -kInfinity);
    if (count > 0) {
        auto widen = [&](std::int32_t place, double cost) {
            const double* to_landmarks = landmarks->distances(place);
            for (int l = 0; l < count; ++l) {
                const double at_l = to_landmarks[l];
                if (!std::isfinite(at_l)) continue;
                goal_low[static_cast<std::size_t>(l)] =
                    std::min(goal_low[static_cast<std::size_t>(l)], at_l + cost);
                goal_high[static_cast<std::size_t>(l)] =
                    std::max(goal_high[static_cast<std::size_t>(l)], at_l - cost);
            }
        };
        if (result.goal.stored) {
            widen(goal_place, 0.0);
        } else {
            for (std::size_t j = 0; j < result.goal.targets.size(); ++j) {
                // The start is expanded first and never again: no path to the goal runs
                // through it.
                if (result.goal.targets[j] >= n) continue;
                widen(place_of(result.goal.targets[j]), result.goal.costs[j]);
            }
        }
    }
    // The landmarks that reach the goal (the others say nothing), their bounds side by side.
    std::size_t usable_count = 0;
    std::array<int, Landmarks::kMost> usable{};
    std::array<double, Landmarks::kMost> usable_low{};
    std::array<double, Landmarks::kMost> usable_high{};
    for (int l = 0; l < count; ++l) {
        const auto at = static_cast<std::size_t>(l);
        if (!(goal_low[at] < kInfinity)) continue;
        usable[usable_count] = l;
        usable_low[usable_count] = goal_low[at];
        usable_high[usable_count] = goal_high[at];
        ++usable_count;
    }
    // A plane's straight-line distance, worked out here as EuclideanSpace::distance does (the
    // same bits), without a call through the space for every node the search reaches.
    const bool planar_metric = metric && d == 2 && typeid(space.states) == typeid(EuclideanSpace);
    auto estimate = [&](std::int32_t place) {
        if (place == goal_place) return 0.0;
        double bound = 0.0;
        if (planar_metric) {
            const double* state = state_of(place);
            const double dx = goal[0] - state[0];
            const double dy = goal[1] - state[1];
            bound = std::sqrt(dx * dx + dy * dy);
        } else if (metric) {
            bound = space.states.distance(state_of(place), goal.data());
        }
        if (usable_count > 0 && place < n) {
            const double* to_landmarks = landmarks->distances(place);
            // Without branches: a landmark that does not reach the node says nothing, which
            // the bound (0 or more) already says.
            for (std::size_t k = 0; k < usable_count; ++k) {
                const double at_l = to_landmarks[usable[k]];
                const double through_l = std::max(usable_low[k] - at_l, at_l - usable_high[k]);
                bound = std::max(bound, at_l < kInfinity ? through_l : 0.0);
            }
        }
        return bound;
    };

    // Ordered by estimate, then by node id: the tie rule of the search.
    std::vector<HeapEntry>& heap = scratch.heap;
    heap.clear();
    // A node's entry at `key`: added when it does not wait yet, else moved up to its new key.
    auto push = [&](double key, std::int32_t place, NodeState& node) TESSAROID_INLINED {
        const HeapEntry entry = heap_entry(key, id_of(place), place);
        if (node.slot < 0) {
            push_entry(heap, nodes, entry);
        } else {
            raise_entry(heap.data(), nodes, static_cast<std::size_t>(node.slot), entry);
        }
    };
    {
        NodeState& node = touch(start_place);
        node.best = 0.0;
        push(0.0, start_place, node);
    }

    auto relax = [&](std::int32_t from, double from_best, std::int32_t to,
                     double cost) TESSAROID_INLINED {
        if (!(cost >= 0.0)) {  // negative or NaN, in one comparison
            throw std::invalid_argument("query: the roadmap holds an edge of cost " +
                                        std::to_string(cost) + "; costs must be 0 or more");
        }
        // touch(to) with fewer branches: a node whose marks are old reads as untouched, and is
        // reset only when it improves (as it does by any path of finite cost).
        const std::uint32_t mark = marks[to];
        if (mark == done) return;
        NodeState& node = nodes[static_cast<std::size_t>(to)];
        const bool fresh = mark != seen;
        const double best = fresh ? kInfinity : node.best;
        const double through = from_best + cost;
        if (through < best) {
            if (fresh) {
                node = NodeState{};
                marks[to] = seen;
            }
            node.best = through;
            node.parent = from;
            if (node.estimate < 0.0) node.estimate = estimate(to);
            push(through + node.estimate, to, node);
        }
    };

    const std::int32_t* targets = graph != nullptr ? graph->targets() : nullptr;
    const double* costs = graph != nullptr ? graph->costs() : nullptr;
    const Landmarks* const fetch_landmarks = count > 0 ? landmarks : nullptr;
    while (!heap.empty()) {
        // Every entry is a node's only one: none is expanded already.
        const std::int32_t here = place_of_entry(pop_entry(heap, nodes));
        marks[here] = done;
        const NodeState& node = nodes[static_cast<std::size_t>(here)];
        if (++result.nodes_expanded % kExpansionsPerCheckpoint == 0) call_checkpoint(checkpoint);
        if (here == goal_place) break;
        const double here_best = node.best;
        const std::int32_t extra = node.overlay;
        // The best waiting node is often the next one expanded: its edges are fetched while
        // this node's are relaxed.
        if (!heap.empty() && place_of_entry(heap.front()) < n) {
            const std::int32_t next = place_of_entry(heap.front());
            if (graph != nullptr) {
                const std::size_t next_first = graph->first_edge(next);
                const std::size_t next_size = graph->first_edge(next + 1) - next_first;
                prefetch_span(&targets[next_first], next_size * sizeof(std::int32_t));
                prefetch_span(&costs[next_first], next_size * sizeof(double));
            } else {
                const EdgeLists::View next_edges = roadmap.edges(next);
                prefetch_span(next_edges.targets, next_edges.size * sizeof(std::int32_t));
                prefetch_span(next_edges.costs, next_edges.size * sizeof(double));
            }
        }
        // The neighbours' tables (and the states of those first reached, for their estimates) lie
        // anywhere in memory: they are all asked for before the first is read, so that their
        // fetches overlap instead of following one another. Nodes expanded already are skipped.
        if (here < n && graph != nullptr) {
            const std::size_t first = graph->first_edge(here);
            const std::size_t last = graph->first_edge(here + 1);
            prefetch_span(&costs[first], (last - first) * sizeof(double));
            if (scratch.open_edges.size() < last - first) scratch.open_edges.resize(last - first);
            std::uint32_t* const open = scratch.open_edges.data();
            std::size_t open_count = 0;
            // One pass over the edges notes those that lead to nodes not expanded yet (about
            // half, in a corridor), so that relaxing passes over the others no more.
            for (std::size_t j = first; j < last; ++j) {
                const std::int32_t to = targets[j];
                const std::uint32_t mark = marks[to];
                if (mark == done) continue;
                prefetch(&nodes[static_cast<std::size_t>(to)]);
                if (mark != seen) {
                    prefetch(graph->state(to));
                    if (fetch_landmarks != nullptr) prefetch(fetch_landmarks->distances(to));
                }
                open[open_count++] = static_cast<std::uint32_t>(j - first);
            }
            for (std::size_t k = 0; k < open_count; ++k) {
                const std::size_t j = first + open[k];
                relax(here, here_best, targets[j], costs[j]);
            }
        } else if (here < n) {
            const EdgeLists::View edges = roadmap.edges(here);
            prefetch_span(edges.costs, edges.size * sizeof(double));
            // Ids in the order of addition scatter the marks too: waiting for them before each
            // fetch would cost more than fetching for nodes done already.
            for (std::size_t j = 0; j < edges.size; ++j) {
                prefetch(&marks[edges.targets[j]]);
                prefetch(&nodes[static_cast<std::size_t>(edges.targets[j])]);
                prefetch(roadmap.state_data(edges.targets[j]));
            }
            for (std::size_t j = 0; j < edges.size; ++j) {
                relax(here, here_best, edges.targets[j], edges.costs[j]);
            }
        }
        if (extra >= 0) {
            for (const OverlayEdge& edge : overlay[static_cast<std::size_t>(extra)]) {
                relax(here, here_best, edge.target, edge.cost);
            }
        }
    }

    if (marks[goal_place] != done) return result;
    const NodeState& reached = nodes[static_cast<std::size_t>(goal_place)];
    result.found = true;
    result.cost = reached.best;
    for (std::int32_t place = goal_place; place != -1;
         place = nodes[static_cast<std::size_t>(place)].parent) {
        result.ids.push_back(id_of(place));
    }
    std::reverse(result.ids.begin(), result.ids.end());
    result.path.resize(static_cast<Eigen::Index>(result.ids.size()), d);
    for (std::size_t r = 0; r < result.ids.size(); ++r) {
        result.path.row(static_cast<Eigen::Index>(r)) =
            Eigen::Map<const Eigen::RowVectorXd>(state_of(place_of(result.ids[r])), d);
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
