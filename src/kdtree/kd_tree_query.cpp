// Single queries: the nearest state, the k nearest states, and the states at one depth.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.hpp"
#include "kdtree/tree_search.hpp"

using namespace kdtree_detail;

int kdTree::count_states() const { return empty() ? 0 : n_states_; }

// Returns one state per row. An empty tree gives a 0 by 0 matrix; a negative depth, or one below
// the deepest node, gives no rows but keeps state_size_ columns.
Eigen::MatrixXd kdTree::at_depth(int depth) const {
    if (empty()) return Eigen::MatrixXd(0, 0);
    std::vector<Slot> found;
    if (depth >= 0) {
        // Depth-first with the left child on top of the stack lists each level left to right.
        std::vector<std::pair<Slot, int>> stack{{root_, 0}};
        while (!stack.empty()) {
            const auto [node, d] = stack.back();
            stack.pop_back();
            // Nodes at the wanted depth are not expanded, so the walk never goes deeper than
            // asked.
            if (d == depth) {
                found.push_back(node);
                continue;
            }
            const std::array<Slot, 2> children = children_of(node);
            if (children[1] != kNoSlot) stack.emplace_back(children[1], d + 1);
            if (children[0] != kNoSlot) stack.emplace_back(children[0], d + 1);
        }
    }
    Eigen::MatrixXd result(static_cast<Index>(found.size()), state_size_);
    for (std::size_t i = 0; i < found.size(); ++i) {
        result.row(static_cast<Index>(i)) =
            Eigen::Map<const Eigen::RowVectorXd>(state_at(found[i]), state_size_);
    }
    return result;
}

// Emptiness is tested first, so an empty tree reports itself rather than a size mismatch. Infinite
// coordinates pass; only NaN is refused. The function name goes into the message.
void kdTree::check_query(const Eigen::VectorXd& state, const char* function) const {
    if (empty()) throw EmptyTreeException();
    refuse_wrong_query_size(state.size(), state_size_);
    if (state.hasNaN()) {
        throw std::invalid_argument(std::string(function) + ": query must not contain NaN");
    }
}

Eigen::VectorXd kdTree::nearest_neighbor(const Eigen::VectorXd& state) const {
    check_query(state, "nearest_neighbor");
    const TreeView tree = kdTreeAccess::view(*this);
    Nearest best;
    // Turns the runtime state size into a compile-time constant for search_tree. Both callbacks
    // share best: one offers it a state's distance, the other asks it whether the far side of a
    // split still matters.
    with_dimension(state_size_, [&](auto dimension) {
        search_tree<decltype(dimension)::value>(
            tree, state.data(), [&](Slot slot, double distance) { best.offer(slot, distance); },
            [&](double plane_distance) { return best.must_search(plane_distance); });
    });
    // Converting the map to a VectorXd copies the coordinates, so the result does not point into
    // the tree.
    return Eigen::Map<const Eigen::VectorXd>(state_at(best.slot), state_size_);
}

Eigen::MatrixXd kdTree::k_nearest_neighbors(const Eigen::VectorXd& state, int k,
                                            const Checkpoint& checkpoint) const {
    check_query(state, "k_nearest_neighbors");
    if (k < 1) throw std::invalid_argument("k_nearest_neighbors: k must be at least 1");
    // Asking for more than the tree holds is no error: k = 10 on 4 states returns 4 rows.
    const int wanted = std::min(k, n_states_);
    const TreeView tree = kdTreeAccess::view(*this);
    // The checkpoint is optional, and an unset one is skipped.
    const auto call_checkpoint = [&] {
        if (checkpoint) checkpoint();
    };
    // The same counter serves the search and the final sorting, so both can reach the checkpoint.
    VisitCounter<decltype(call_checkpoint)> on_visit{call_checkpoint};
    // Copies the candidates into rows in the order given, so the list must be sorted beforehand.
    const auto fill = [&](const Candidate* found, std::size_t count) {
        Eigen::MatrixXd result(static_cast<Index>(count), state_size_);
        for (std::size_t i = 0; i < count; ++i) {
            result.row(static_cast<Index>(i)) =
                Eigen::Map<const Eigen::RowVectorXd>(state_at(found[i].slot), state_size_);
        }
        return result;
    };
    return with_dimension(state_size_, [&](auto dimension) {
        constexpr int kDimension = decltype(dimension)::value;
        // The two lists have different types, so each branch instantiates its own search; up to
        // kLargestSortedList results use the sorted list, more use the heap.
        if (wanted <= kLargestSortedList) {
            SortedList list(wanted);
            k_nearest_search<kDimension>(tree, state.data(), list, on_visit);
            return fill(list.sorted(on_visit), list.count());
        }
        HeapList list(wanted);
        k_nearest_search<kDimension>(tree, state.data(), list, on_visit);
        return fill(list.sorted(on_visit), list.count());
    });
}
