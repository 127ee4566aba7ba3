#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "roadmap/edge_lists.hpp"

// A graph as a roadmap stores it, read in place: nodes 0 .. nodes - 1, node i's state at
// states + i * state_size and its edges in edges->view(i).
struct GraphView {
    std::int32_t nodes = 0;
    int state_size = 0;
    const double* states = nullptr;
    const EdgeLists* edges = nullptr;

    const double* state(std::int32_t id) const {
        return states + static_cast<std::size_t>(id) * static_cast<std::size_t>(state_size);
    }
    EdgeLists::View edges_of(std::int32_t id) const {
        return edges->view(static_cast<std::size_t>(id));
    }
};

// A read-only copy of a roadmap's graph laid out for many searches. The roadmap keeps its edges
// in lists scattered over pages, by node ids in order of addition, so a search over it misses
// the cache at nearly every edge. Here nodes get places in breadth-first order (neighbours end
// up near each other), edges lie in one array in place order, and states are copied alongside.
// Places are internal: every answer a search gives is in roadmap node ids.
class SearchGraph {
  public:
    // Copies the graph `view` shows as it is now.
    explicit SearchGraph(const GraphView& view);

    std::int32_t size() const { return static_cast<std::int32_t>(id_of_.size()); }
    int state_size() const { return state_size_; }
    // The place of roadmap node `id`, and the node at place `place`.
    std::int32_t place_of(std::int32_t id) const { return place_of_[static_cast<std::size_t>(id)]; }
    std::int32_t id_of(std::int32_t place) const { return id_of_[static_cast<std::size_t>(place)]; }
    const double* state(std::int32_t place) const {
        return &states_[static_cast<std::size_t>(place) * static_cast<std::size_t>(state_size_)];
    }
    // The edges of the node at `place`: entries first_edge(place) .. first_edge(place + 1) - 1
    // of targets() (places) and costs(), in the order of the roadmap's list.
    std::size_t first_edge(std::int32_t place) const {
        return offsets_[static_cast<std::size_t>(place)];
    }
    const std::int32_t* targets() const { return targets_.data(); }
    const double* costs() const { return costs_.data(); }
    // Whether every edge costs 0 or more (and none is NaN): what landmarks need.
    bool costs_nonnegative() const { return costs_nonnegative_; }
    // The component (connected part) of the node at `place`; numbered from 0.
    std::int32_t component(std::int32_t place) const {
        return component_[static_cast<std::size_t>(place)];
    }
    // The component with the most nodes (the lowest number among equals); -1 when empty.
    std::int32_t largest_component() const { return largest_component_; }

  private:
    int state_size_ = 0;
    std::vector<std::int32_t> place_of_;
    std::vector<std::int32_t> id_of_;
    std::vector<double> states_;
    std::vector<std::size_t> offsets_;
    std::vector<std::int32_t> targets_;
    std::vector<double> costs_;
    std::vector<std::int32_t> component_;
    std::int32_t largest_component_ = -1;
    bool costs_nonnegative_ = true;
};

// Exact graph distances from a few landmark nodes to every node of a SearchGraph. For any nodes
// v and w, |d(L, v) - d(L, w)| <= d(v, w) (the triangle inequality), which gives a search a
// lower bound on the distance to its goal that follows walls and corridors where the straight
// line does not. Landmarks lie in the largest component, chosen one after another as the node
// farthest from those chosen so far. Nodes a landmark does not reach have infinite distances.
class Landmarks {
  public:
    static constexpr int kMost = 6;

    // No landmarks at all for a graph with negative or NaN costs or fewer than two nodes.
    explicit Landmarks(const SearchGraph& graph);

    int count() const { return count_; }
    // count() distances of the node at `place`, one per landmark.
    const double* distances(std::int32_t place) const {
        return &distances_[static_cast<std::size_t>(place) * static_cast<std::size_t>(count_)];
    }

  private:
    int count_ = 0;
    std::vector<double> distances_;  // place after place, count_ per place
};

// What a roadmap keeps for its searches: the SearchGraph of its current contents and its
// Landmarks, both made at the second search of the roadmap as it is. A roadmap searched once
// (a planner's search after each round of growth, a one-off plan) does not pay for them, and
// its search runs over the roadmap's own lists. Cleared by every change of the roadmap. Safe
// for several readers at once; a copy or a move starts empty.
class SearchGraphCache {
  public:
    struct Entry {
        // Both null at the first search of the roadmap as it is; both set from the second on.
        std::shared_ptr<const SearchGraph> graph;
        std::shared_ptr<const Landmarks> landmarks;
    };

    SearchGraphCache() = default;
    SearchGraphCache(const SearchGraphCache&) noexcept {}
    SearchGraphCache(SearchGraphCache&&) noexcept {}
    SearchGraphCache& operator=(const SearchGraphCache&) noexcept {
        clear();
        return *this;
    }
    SearchGraphCache& operator=(SearchGraphCache&&) noexcept {
        clear();
        return *this;
    }
    ~SearchGraphCache() = default;

    // The entry for the graph `view` shows as it is now, made or completed as need be.
    Entry get(const GraphView& view) const;
    void clear() noexcept;

  private:
    mutable std::mutex mutex_;
    mutable Entry entry_;
    mutable int searches_ = 0;
};
