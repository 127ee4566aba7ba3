/*
 * Copies a stored graph into flat arrays ordered by breadth-first place, and measures exact path
 * costs from a few landmark nodes over that copy. The SearchGraph constructor first gives every
 * node a place, then copies states and edges in place order with edge targets translated to
 * places. Landmarks runs a shortest-path search over the finished SearchGraph for each landmark it
 * picks. SearchGraphCache::get builds the graph before the landmarks, which read it, and guards
 * both with one mutex; clear drops them and restarts the count of calls.
 */
#include "roadmap/search_graph.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Least costs from the node at `source` to every node; infinity where it does not reach.
std::vector<double> distances_from(const SearchGraph& graph, std::int32_t source) {
    std::vector<double> distance(static_cast<std::size_t>(graph.size()), kInfinity);
    using Entry = std::pair<double, std::int32_t>;
    // std::greater turns the queue into a min-heap, so the least distance comes out first.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    distance[static_cast<std::size_t>(source)] = 0.0;
    open.emplace(0.0, source);
    const std::int32_t* targets = graph.targets();
    const double* costs = graph.costs();
    while (!open.empty()) {
        const auto [reached, here] = open.top();
        open.pop();
        // An improved node is queued again and its old entry stays. If a node was queued at 5 and
        // then at 3, the 3 is expanded first and the 5 is dropped here.
        if (reached > distance[static_cast<std::size_t>(here)]) continue;
        for (std::size_t j = graph.first_edge(here); j < graph.first_edge(here + 1); ++j) {
            const double through = reached + costs[j];
            double& known = distance[static_cast<std::size_t>(targets[j])];
            if (through < known) {
                known = through;
                open.emplace(through, targets[j]);
            }
        }
    }
    return distance;
}

}  // namespace

SearchGraph::SearchGraph(const GraphView& view) {
    const std::int32_t n = view.nodes;
    state_size_ = std::max(view.state_size, 0);
    const auto count = static_cast<std::size_t>(n);
    place_of_.assign(count, -1);
    id_of_.reserve(count);
    component_.reserve(count);
    // Breadth first from every node not yet placed, in id order: neighbours get near places.
    std::vector<std::int32_t> component_sizes;
    for (std::int32_t root = 0; root < n; ++root) {
        if (place_of_[static_cast<std::size_t>(root)] != -1) continue;
        const auto number = static_cast<std::int32_t>(component_sizes.size());
        const std::size_t first = id_of_.size();
        place_of_[static_cast<std::size_t>(root)] = static_cast<std::int32_t>(id_of_.size());
        id_of_.push_back(root);
        // id_of_ doubles as the queue: nodes appended in the loop are visited later by the same
        // loop, so its size is read anew each time.
        for (std::size_t next = first; next < id_of_.size(); ++next) {
            const EdgeLists::View edges = view.edges_of(id_of_[next]);
            for (std::size_t j = 0; j < edges.size; ++j) {
                std::int32_t& place = place_of_[static_cast<std::size_t>(edges.targets[j])];
                if (place != -1) continue;
                place = static_cast<std::int32_t>(id_of_.size());
                id_of_.push_back(edges.targets[j]);
            }
        }
        // Only the entries added since the last root get this number: after components of 3 and 2
        // nodes, component_ is 0 0 0 1 1.
        component_.resize(id_of_.size(), number);
        component_sizes.push_back(static_cast<std::int32_t>(id_of_.size() - first));
    }
    if (!component_sizes.empty()) {
        // max_element returns the first maximum, so equal sizes give the lowest number.
        largest_component_ = static_cast<std::int32_t>(
            std::max_element(component_sizes.begin(), component_sizes.end()) -
            component_sizes.begin());
    }

    const auto width = static_cast<std::size_t>(state_size_);
    states_.resize(count * width);
    offsets_.reserve(count + 1);
    offsets_.push_back(0);
    for (std::size_t place = 0; place < count; ++place) {
        const std::int32_t id = id_of_[place];
        const double* state = view.state(id);
        std::copy(state, state + width, &states_[place * width]);
        const EdgeLists::View edges = view.edges_of(id);
        for (std::size_t j = 0; j < edges.size; ++j) {
            // An edge may lead to a later place, so this pass must wait until every node has one.
            targets_.push_back(place_of_[static_cast<std::size_t>(edges.targets[j])]);
            costs_.push_back(edges.costs[j]);
            // Negated so that NaN, which fails every comparison, clears the flag too.
            if (!(edges.costs[j] >= 0.0)) costs_nonnegative_ = false;
        }
        // Nodes with 2 and then 3 edges give offsets 0, 2, 5; a node without edges repeats the
        // previous offset.
        offsets_.push_back(targets_.size());
    }
}

Landmarks::Landmarks(const SearchGraph& graph) {
    const std::int32_t n = graph.size();
    // distances_from expands nodes in order of distance, which relies on costs of 0 or more.
    // Returning here leaves count_ at 0.
    if (n < 2 || !graph.costs_nonnegative()) return;
    const std::int32_t component = graph.largest_component();
    std::int32_t seed = 0;
    while (graph.component(seed) != component) ++seed;
    // The first landmark is the node farthest from a node of the largest component, each
    // next one the node farthest from all chosen so far (the lowest place among equals).
    std::vector<double> nearest_chosen = distances_from(graph, seed);
    std::vector<std::vector<double>> found;
    for (int l = 0; l < kMost; ++l) {
        std::int32_t farthest = -1;
        double most = 0.0;
        for (std::int32_t place = 0; place < n; ++place) {
            const double d = nearest_chosen[static_cast<std::size_t>(place)];
            // Infinite distances belong to other components. Starting `most` at 0 also rules out
            // landmarks already chosen, whose distance is 0.
            if (std::isfinite(d) && d > most) {
                most = d;
                farthest = place;
            }
        }
        if (farthest == -1) break;  // every node of the component is a landmark already
        found.push_back(distances_from(graph, farthest));
        const std::vector<double>& latest = found.back();
        if (l == 0) {
            // The seed is only a starting point, so its distances are replaced, not merged.
            // Merging would hold the seed at 0 and keep it from ever being chosen.
            nearest_chosen = latest;
        } else {
            for (std::size_t i = 0; i < nearest_chosen.size(); ++i) {
                nearest_chosen[i] = std::min(nearest_chosen[i], latest[i]);
            }
        }
    }
    count_ = static_cast<int>(found.size());
    distances_.resize(static_cast<std::size_t>(n) * found.size());
    for (std::size_t place = 0; place < static_cast<std::size_t>(n); ++place) {
        for (std::size_t l = 0; l < found.size(); ++l) {
            // Grouped by place, so a node's distances are adjacent: with 3 landmarks, landmark 1
            // of place 2 is at 2 * 3 + 1 = 7.
            distances_[place * found.size() + l] = found[l][place];
        }
    }
}

SearchGraphCache::Entry SearchGraphCache::get(const GraphView& view) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (++searches_ < 2) return entry_;
    // Each part is tested separately: if making the landmarks throws, the graph is kept and the
    // next call makes only what is lacking.
    if (!entry_.graph) entry_.graph = std::make_shared<const SearchGraph>(view);
    if (!entry_.landmarks) entry_.landmarks = std::make_shared<const Landmarks>(*entry_.graph);
    return entry_;
}

void SearchGraphCache::clear() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Entries handed out earlier share ownership, so a search still holding one can finish with
    // it.
    entry_ = Entry{};
    searches_ = 0;
}
