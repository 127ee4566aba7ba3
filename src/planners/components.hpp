#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "roadmap/roadmap.hpp"

// Connected components of a roadmap, kept as disjoint sets (union by size, path halving) so
// that a growing roadmap can ask whether two nodes are already joined without searching.
class Components {
  public:
    Components() = default;
    // Every node of `roadmap` with the components its edges make.
    explicit Components(const Roadmap& roadmap) {
        grow_to(roadmap.n_states());
        for (std::int32_t i = 0; i < roadmap.n_states(); ++i) {
            const EdgeLists::View edges = roadmap.edges(i);
            for (std::size_t e = 0; e < edges.size; ++e) join(i, edges.targets[e]);
        }
    }

    // Adds nodes up to id n - 1, each alone in its component.
    void grow_to(std::int32_t n) {
        const auto old = static_cast<std::int32_t>(parent_.size());
        if (n <= old) return;
        parent_.resize(static_cast<std::size_t>(n));
        size_.resize(static_cast<std::size_t>(n), 1);
        std::iota(parent_.begin() + old, parent_.end(), old);
    }

    std::int32_t find(std::int32_t node) {
        auto i = static_cast<std::size_t>(node);
        while (parent_[i] != static_cast<std::int32_t>(i)) {
            parent_[i] = parent_[static_cast<std::size_t>(parent_[i])];
            i = static_cast<std::size_t>(parent_[i]);
        }
        return static_cast<std::int32_t>(i);
    }

    void join(std::int32_t a, std::int32_t b) {
        std::int32_t ra = find(a);
        std::int32_t rb = find(b);
        if (ra == rb) return;
        if (size_[static_cast<std::size_t>(ra)] < size_[static_cast<std::size_t>(rb)]) {
            std::swap(ra, rb);
        }
        parent_[static_cast<std::size_t>(rb)] = ra;
        size_[static_cast<std::size_t>(ra)] += size_[static_cast<std::size_t>(rb)];
    }

  private:
    std::vector<std::int32_t> parent_;
    std::vector<std::int32_t> size_;
};
