#pragma once

// What every kd-tree search shares, within src/kdtree only: the flat view of a tree, the
// distance, the walk and the lists of candidates it fills. The construction, the single and
// batched queries and the export each live in a file of their own and all read the tree
// through these, so that every path visits nodes in the same order and breaks ties alike.

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "kdtree/exceptions.hpp"
#include "kdtree/kd_tree.hpp"

// Every walk below iterates with an explicit stack instead of recursing: a tree grown by
// appends in sorted order is a single chain as deep as the tree is large, and one native
// frame per level would overflow the stack of a Python thread long before memory runs out.

namespace kdtree_detail {

using Index = Eigen::Index;
using Slot = std::int32_t;

inline constexpr Slot kNoSlot = -1;
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Queries call their checkpoint after this many visited nodes.
inline constexpr std::uint32_t kQueryCheckpointVisits = 4096;
// Up to this many wanted neighbours, a sorted array with shifting insertion beats a heap.
inline constexpr int kLargestSortedList = 64;

// Child slots are kept in the double that follows a node's state; copying the bytes is the
// well-defined way to read and write them there.
static_assert(sizeof(std::array<Slot, 2>) == sizeof(double), "two slots fill one double");

inline std::array<Slot, 2> read_children(const double* packed) {
    std::array<Slot, 2> children;
    std::memcpy(children.data(), packed, sizeof children);
    return children;
}

inline void write_children(double* packed, const std::array<Slot, 2>& children) {
    std::memcpy(packed, children.data(), sizeof children);
}

// What the searches read: flat arrays, no ownership.
struct TreeView {
    const double* records;
    Index state_size;
    Slot root;

    const double* state(Slot slot) const {
        return records + static_cast<std::size_t>(slot) * static_cast<std::size_t>(state_size + 1);
    }
    std::array<Slot, 2> children(Slot slot) const {
        return read_children(state(slot) + state_size);
    }
};

// Distance used everywhere in the tree; no square root is ever taken. Computed as the squared
// norm of the difference, with a fixed size where the state size is known at compile time:
// both forms add the squares in the same order, so every path finds bit-identical distances.
template <int Dimension>
double squared_distance(const double* query, const double* state, Index size) {
    if constexpr (Dimension == Eigen::Dynamic) {
        return (Eigen::Map<const Eigen::VectorXd>(query, size) -
                Eigen::Map<const Eigen::VectorXd>(state, size))
            .squaredNorm();
    } else {
        using Vector = Eigen::Matrix<double, Dimension, 1>;
        return (Eigen::Map<const Vector>(query) - Eigen::Map<const Vector>(state)).squaredNorm();
    }
}

// Runs `run` with the state size as a compile-time constant where a specialised search exists.
template <typename Run>
decltype(auto) with_dimension(Index state_size, Run&& run) {
    switch (state_size) {
        case 2:
            return run(std::integral_constant<int, 2>{});
        case 3:
            return run(std::integral_constant<int, 3>{});
        default:
            return run(std::integral_constant<int, Eigen::Dynamic>{});
    }
}

// A far subtree waiting for its test. It is searched only if, once everything pushed after
// it has been searched, the squared distance to its parent's splitting plane still passes
// the search's bound; -infinity passes any bound.
struct PendingSubtree {
    double plane_distance;
    Slot slot;
    std::int32_t axis;  // splitting axis of `slot`: its depth modulo the state size
};

// A stack that lives on the native stack while the search stays shallow, as it does in any
// balanced tree, and spills to the heap only for degenerate, chain-like trees.
class PendingStack {
  public:
    bool empty() const { return size == 0 && spill.empty(); }

    void push(const PendingSubtree& step) {
        if (spill.empty() && size < kInlineSteps) {
            steps[size++] = step;
        } else {
            spill.push_back(step);
        }
    }

    PendingSubtree pop() {
        if (!spill.empty()) {
            const PendingSubtree step = spill.back();
            spill.pop_back();
            return step;
        }
        return steps[--size];
    }

  private:
    static constexpr std::size_t kInlineSteps = 128;  // about twice the height of 2^64 states
    std::array<PendingSubtree, kInlineSteps> steps;
    std::size_t size = 0;
    std::vector<PendingSubtree> spill;
};

// Walks the tree in the order node, near subtree, far subtree (if the bound still allows),
// calling `examine(slot, distance)` on every visited node. `must_search` tells from a
// squared distance to a splitting plane whether the far side can still matter; it is asked
// only after the near side has been searched.
template <int Dimension, typename Examine, typename MustSearch>
void search_tree(const TreeView& tree, const double* query, Examine&& examine,
                 MustSearch&& must_search) {
    const Index state_size = Dimension == Eigen::Dynamic ? tree.state_size : Dimension;
    PendingStack stack;
    stack.push({-kInfinity, tree.root, 0});
    while (!stack.empty()) {
        const PendingSubtree pending = stack.pop();
        if (!must_search(pending.plane_distance)) continue;
        Slot node = pending.slot;
        Index axis = pending.axis;
        while (true) {
            const double* state = tree.state(node);
            examine(node, squared_distance<Dimension>(query, state, state_size));
            const double split = state[axis];
            const double coordinate = query[axis];
            // Strictly below the split goes left; a query on the plane searches right first.
            const bool go_left = coordinate < split;
            const std::array<Slot, 2> children = tree.children(node);
            const Slot near = children[go_left ? 0 : 1];
            const Slot far = children[go_left ? 1 : 0];
            const Index next_axis = axis + 1 == state_size ? 0 : axis + 1;
            if (near != kNoSlot) {
                if (far != kNoSlot) {
                    const double gap = coordinate - split;
                    stack.push({gap * gap, far, static_cast<std::int32_t>(next_axis)});
                }
                node = near;
            } else if (far != kNoSlot) {
                // With no near child the far child is searched without a test.
                node = far;
            } else {
                break;
            }
            axis = next_axis;
        }
    }
}

// The nearest node so far. Only a strictly closer node replaces it: ties keep the first met.
// The first node met is always taken, so a query whose squared distances overflow to
// infinity still gets an answer.
struct Nearest {
    double distance = kInfinity;
    Slot slot = kNoSlot;

    void offer(Slot candidate, double candidate_distance) {
        if (slot == kNoSlot || candidate_distance < distance) {
            distance = candidate_distance;
            slot = candidate;
        }
    }
    bool must_search(double plane_distance) const { return plane_distance < distance; }
};

struct Candidate {
    double distance;  // squared distance from the query
    Slot slot;
};

// The k best candidates so far, nearest first, in a sorted array. A candidate as far as the
// current k-th is not admitted; among equal distances the newcomer goes behind those already
// listed. While fewer than k are listed every candidate is admitted and every far subtree
// stays in play, so a query whose squared distances overflow still gets k answers.
class SortedList {
  public:
    explicit SortedList(int k) : k(static_cast<std::size_t>(k)) {}

    void clear() { size = 0; }
    bool full() const { return size == k; }
    bool must_search(double plane_distance) const {
        return !full() || plane_distance < slots[size - 1].distance;
    }

    void offer(Slot slot, double distance) {
        std::size_t i = size;
        if (full()) {
            if (!(distance < slots[size - 1].distance)) return;
            --i;  // the last candidate drops out
        } else {
            ++size;
        }
        // Shift the farther candidates up, keeping equal ones ahead of the newcomer.
        while (i > 0 && slots[i - 1].distance > distance) {
            slots[i] = slots[i - 1];
            --i;
        }
        slots[i] = Candidate{distance, slot};
    }

    // The listed candidates, nearest first.
    template <typename OnStep>
    const Candidate* sorted(OnStep&) const {
        return slots.data();
    }
    std::size_t count() const { return size; }

  private:
    std::size_t k;
    std::size_t size = 0;
    std::array<Candidate, kLargestSortedList> slots;  // ascending by distance, then by arrival
};

// The same selection as SortedList for large k, in a heap: the k candidates that come first
// by (distance, arrival), which is exactly what the sorted array keeps, at a logarithmic cost
// per admitted candidate instead of a linear one.
class HeapList {
  public:
    explicit HeapList(int k) : k(static_cast<std::size_t>(k)) { entries.reserve(this->k); }

    void clear() {
        entries.clear();
        arrivals = 0;
    }
    bool full() const { return entries.size() == k; }
    bool must_search(double plane_distance) const {
        return !full() || plane_distance < entries.front().distance;
    }

    void offer(Slot slot, double distance) {
        const std::uint64_t arrival = arrivals++;
        if (full()) {
            if (!(distance < entries.front().distance)) return;
            std::pop_heap(entries.begin(), entries.end(), comes_first);
            entries.back() = Entry{distance, arrival, slot};
        } else {
            entries.push_back(Entry{distance, arrival, slot});
        }
        std::push_heap(entries.begin(), entries.end(), comes_first);
    }

    // The kept candidates, nearest first; leaves the heap unusable until cleared. Sorting many
    // takes a while, so each comparison counts as a step.
    template <typename OnStep>
    const Candidate* sorted(OnStep& on_step) {
        std::sort_heap(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            on_step();
            return comes_first(a, b);
        });
        result.clear();
        for (const Entry& entry : entries) result.push_back(Candidate{entry.distance, entry.slot});
        return result.data();
    }
    std::size_t count() const { return entries.size(); }

  private:
    struct Entry {
        double distance;
        std::uint64_t arrival;
        Slot slot;
    };
    static bool comes_first(const Entry& a, const Entry& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.arrival < b.arrival);
    }

    std::size_t k;
    std::uint64_t arrivals = 0;
    std::vector<Entry> entries;  // a max-heap: the last to keep on top
    std::vector<Candidate> result;
};

// Counts the steps of a query (visited nodes, comparisons while sorting the answers) and calls
// a hook every kQueryCheckpointVisits of them.
template <typename Hook>
struct VisitCounter {
    Hook hook;
    std::uint32_t visits = 0;

    void operator()() {
        if (++visits == kQueryCheckpointVisits) {
            visits = 0;
            hook();
        }
    }
};

// Runs a k-nearest search with `list`, calling `on_visit()` for every visited node.
template <int Dimension, typename List, typename OnVisit>
void k_nearest_search(const TreeView& tree, const double* query, List& list, OnVisit& on_visit) {
    search_tree<Dimension>(
        tree, query,
        [&](Slot slot, double distance) {
            list.offer(slot, distance);
            on_visit();
        },
        [&](double plane_distance) { return list.must_search(plane_distance); });
}
inline void refuse_wrong_query_size(Index size, int state_size) {
    if (size != state_size) throw BadStateSizeException();
}
}  // namespace kdtree_detail

// Grants the search routines above a read-only view of a tree's flat arrays.
struct kdTreeAccess {
    static kdtree_detail::TreeView view(const kdTree& tree) {
        return kdtree_detail::TreeView{tree.records_.data(), tree.state_size_, tree.root_};
    }
};
