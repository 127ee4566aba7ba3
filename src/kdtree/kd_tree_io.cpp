// A tree's structure as plain arrays, and a tree rebuilt from such arrays after checking them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.hpp"
#include "kdtree/tree_search.hpp"

using namespace kdtree_detail;

// Internally nodes are addressed by slot, while the arrays are indexed by state id, so ids_
// translates every slot on the way out. A node held in slot 0 with id 7 fills row 7 of states and
// entry 7 of left and right. An empty tree returns the default-constructed arrays. from_arrays
// takes this same layout back.
kdTreeArrays kdTree::export_arrays() const {
    kdTreeArrays arrays;
    if (empty()) return arrays;
    const auto n = static_cast<std::size_t>(n_states_);
    arrays.state_size = state_size_;
    arrays.states.resize(n_states_, state_size_);
    arrays.left.resize(n);
    arrays.right.resize(n);
    // Child links leave as ids, with the missing-child marker translated separately because
    // kNoSlot is no valid index into ids_.
    const auto id_of = [&](Slot slot) {
        return slot == kNoSlot ? kdTreeArrays::kNoNode : ids_[static_cast<std::size_t>(slot)];
    };
    for (std::size_t slot = 0; slot < n; ++slot) {
        const std::int32_t id = ids_[slot];
        arrays.states.row(id) =
            Eigen::Map<const Eigen::RowVectorXd>(state_at(static_cast<Slot>(slot)), state_size_);
        const std::array<Slot, 2> children = children_of(static_cast<Slot>(slot));
        arrays.left[static_cast<std::size_t>(id)] = id_of(children[0]);
        arrays.right[static_cast<std::size_t>(id)] = id_of(children[1]);
    }
    arrays.root = id_of(root_);
    return arrays;
}

namespace {

[[noreturn]] void refuse_arrays(const std::string& reason) {
    throw std::invalid_argument("from_arrays: " + reason);
}

}  // namespace

// Builds a tree only after the arrays pass every check; each refusal throws std::invalid_argument
// before a tree object exists. The checks run in order, since later ones index with values that
// earlier ones have bounded.
kdTree kdTree::from_arrays(const kdTreeArrays& arrays) {
    const Index n = arrays.states.rows();
    const Index d = arrays.states.cols();
    if (arrays.state_size < 0 || d != arrays.state_size) {
        refuse_arrays("the states have " + std::to_string(d) + " columns but state_size is " +
                      std::to_string(arrays.state_size));
    }
    // Checked before anything reads left or right, which are indexed by id from here on.
    if (static_cast<Index>(arrays.left.size()) != n ||
        static_cast<Index>(arrays.right.size()) != n) {
        refuse_arrays("left and right must hold one entry per state");
    }
    if (n == 0) {
        if (arrays.root != kdTreeArrays::kNoNode) refuse_arrays("an empty tree has no root");
        return kdTree();
    }
    // Ids and slots are 32-bit, so the count must fit before the casts below.
    if (n > std::numeric_limits<std::int32_t>::max()) refuse_arrays("too many states");
    // The walk starts by reading coordinate 0 of the root, which needs at least one column.
    if (d == 0) refuse_arrays("states must have at least one coordinate");
    // NaN compares false with everything, so it would slip through the box test in the walk.
    if (!arrays.states.allFinite()) refuse_arrays("states must not contain NaN or infinity");
    if (arrays.root < 0 || arrays.root >= n) {
        refuse_arrays("root " + std::to_string(arrays.root) + " is not a node id");
    }
    // With every link known to be kNoNode or below n, the walk can follow children without testing
    // them again.
    for (Index id = 0; id < n; ++id) {
        for (const std::int32_t child : {arrays.left[static_cast<std::size_t>(id)],
                                         arrays.right[static_cast<std::size_t>(id)]}) {
            if (child < kdTreeArrays::kNoNode || child >= n) {
                refuse_arrays("node " + std::to_string(id) + " has child " + std::to_string(child) +
                              ", which is not a node id");
            }
        }
    }

    // One depth-first walk checks that every node is reached exactly once and that each lies
    // within the box that its ancestors' splits leave it: at or below a node's coordinate on
    // its axis in its left subtree, at or above it in its right subtree. The walk numbers the
    // nodes in visiting order, which becomes their slot: every subtree then lies together.
    const auto state = [&](std::int32_t id, Index axis) { return arrays.states(id, axis); };
    // One box is shared by the whole walk: it is narrowed on the way into a subtree and restored
    // on the way out, so frames need to save just one bound each.
    std::vector<double> low(static_cast<std::size_t>(d), -kInfinity);
    std::vector<double> high(static_cast<std::size_t>(d), kInfinity);
    // Doubles as the visited mark: kNoSlot means the walk has not entered that id yet.
    std::vector<Slot> slot_of(static_cast<std::size_t>(n), kNoSlot);
    std::vector<std::int32_t> order;
    order.reserve(static_cast<std::size_t>(n));

    struct Frame {
        std::int32_t id;
        std::int32_t axis;
        int stage;     // 0: enter, 1: left searched, 2: right searched
        double saved;  // the box bound that the subtree being searched narrowed
    };
    // An explicit stack keeps a degenerate tree, such as a chain of n nodes, from exhausting the
    // call stack.
    std::vector<Frame> stack{{arrays.root, 0, 0, 0.0}};
    while (!stack.empty()) {
        // This reference dangles once push_back reallocates the stack, so each branch updates the
        // frame first, pushes last and then continues.
        Frame& frame = stack.back();
        const std::int32_t id = frame.id;
        const Index axis = frame.axis;
        const Index next_axis = axis + 1 == d ? 0 : axis + 1;
        const double split = state(id, axis);
        if (frame.stage == 0) {
            // A shared child or a cycle ends here. It also bounds the walk, as no node can be
            // entered twice.
            if (slot_of[static_cast<std::size_t>(id)] != kNoSlot) {
                refuse_arrays("node " + std::to_string(id) + " is reached more than once");
            }
            slot_of[static_cast<std::size_t>(id)] = static_cast<Slot>(order.size());
            order.push_back(id);
            // Bounds are inclusive, so ties may lie on either side. With root (5, 4) splitting on
            // x, its left child (2, 7) passes because 2 <= 5; a node (6, 8) anywhere below that
            // child is refused because 6 > 5, even if it suits its own parent.
            for (Index c = 0; c < d; ++c) {
                const double x = state(id, c);
                if (x < low[static_cast<std::size_t>(c)] || x > high[static_cast<std::size_t>(c)]) {
                    refuse_arrays("node " + std::to_string(id) +
                                  " lies on the wrong side of an ancestor's split");
                }
            }
            frame.stage = 1;
            const std::int32_t left = arrays.left[static_cast<std::size_t>(id)];
            if (left != kdTreeArrays::kNoNode) {
                double& bound = high[static_cast<std::size_t>(axis)];
                frame.saved = bound;
                bound = std::min(bound, split);
                stack.push_back({left, static_cast<std::int32_t>(next_axis), 0, 0.0});
            }
            continue;
        }
        if (frame.stage == 1) {
            // Restores only if a left child was pushed; otherwise saved was never set and would
            // overwrite the bound with 0.
            if (arrays.left[static_cast<std::size_t>(id)] != kdTreeArrays::kNoNode) {
                high[static_cast<std::size_t>(axis)] = frame.saved;
            }
            frame.stage = 2;
            const std::int32_t right = arrays.right[static_cast<std::size_t>(id)];
            if (right != kdTreeArrays::kNoNode) {
                double& bound = low[static_cast<std::size_t>(axis)];
                frame.saved = bound;
                bound = std::max(bound, split);
                stack.push_back({right, static_cast<std::int32_t>(next_axis), 0, 0.0});
            }
            continue;
        }
        // By now saved holds the lower bound, and only if there was a right child, hence the same
        // condition as at the push.
        if (arrays.right[static_cast<std::size_t>(id)] != kdTreeArrays::kNoNode) {
            low[static_cast<std::size_t>(axis)] = frame.saved;
        }
        stack.pop_back();
    }
    // Repeats were refused, so a shorter order means some ids were never entered; the smallest of
    // them is reported.
    if (static_cast<Index>(order.size()) != n) {
        const auto unreached = std::find(slot_of.begin(), slot_of.end(), kNoSlot) - slot_of.begin();
        refuse_arrays("node " + std::to_string(unreached) + " is not reachable from the root");
    }

    kdTree tree;
    tree.state_size_ = static_cast<int>(d);
    tree.n_states_ = static_cast<int>(n);
    // Position in order is the slot. With root 2, left child 0 and right child 1, order is {2, 0,
    // 1} and slot_of is {1, 2, 0}.
    tree.ids_ = std::move(order);
    tree.records_.reserve(static_cast<std::size_t>(n * (d + 1)));
    const auto slot_or_none = [&](std::int32_t id) {
        return id == kdTreeArrays::kNoNode ? kNoSlot : slot_of[static_cast<std::size_t>(id)];
    };
    // Records are appended in slot order, each with d coordinates and one extra double for the
    // child links. For d = 2, slot 3 starts at index 9 and its links sit at index 11.
    for (const std::int32_t id : tree.ids_) {
        for (Index c = 0; c < d; ++c) tree.records_.push_back(arrays.states(id, c));
        tree.records_.push_back(0.0);
        // Children may have higher slots than their parent, which works because the finished walk
        // has already numbered every node.
        write_children(&tree.records_.back(),
                       {slot_or_none(arrays.left[static_cast<std::size_t>(id)]),
                        slot_or_none(arrays.right[static_cast<std::size_t>(id)])});
    }
    tree.root_ = slot_of[static_cast<std::size_t>(arrays.root)];
    return tree;
}
