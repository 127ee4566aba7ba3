#pragma once

#include <Eigen/Dense>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/checkpoint.hpp"
#include "common/read_guard.hpp"
#include "kdtree/exceptions.hpp"

// Row-major matrices of the batched query: one query, or one query's answers, per row.
using RowMajorMatrixXd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowMajorMatrixXi64 =
    Eigen::Matrix<std::int64_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The whole structure of a tree as plain arrays, indexed by node id. Node i is the i-th state
// that entered the tree: row i of the matrix it was built from, or n + j for the j-th state
// appended after building from n rows.
struct kdTreeArrays {
    int state_size = 0;               // 0 for an empty tree
    RowMajorMatrixXd states;          // one row per node id
    std::vector<std::int32_t> left;   // child node ids; kNoNode where there is none
    std::vector<std::int32_t> right;  // likewise
    std::int32_t root = -1;           // kNoNode exactly when the tree is empty

    static constexpr std::int32_t kNoNode = -1;
};

// A kd-tree over state vectors of one common length, with exact nearest and k-nearest
// queries by squared Euclidean distance.
//
// One stored state per node. The splitting axis is not stored: a node at depth d splits on
// coordinate d mod state_size, at its own coordinate on that axis. Nodes live in one flat
// array of records (a state and its two child slots) addressed by a 32-bit slot; a tree built
// from a matrix lays out every subtree in one stretch of slots, so searches near the bottom of
// the tree stay within a few cache lines. Each slot also records the node id that results and
// exports report.
class kdTree {
  public:
    // A state matrix read in place, whatever the strides between its coordinates.
    using StatesView =
        Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
    // A batch of queries, one per row, read in place whatever its strides.
    using QueriesView =
        Eigen::Ref<const RowMajorMatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;

    // Empty tree: the first appended state fixes the state size.
    kdTree() = default;
    // Balanced tree over the rows of `states` (one state per row); no rows gives an empty tree.
    // Reads the matrix in place and keeps copies. `checkpoint` is called every so often while
    // the tree is built; if it throws, no tree is made.
    explicit kdTree(const StatesView& states, const Checkpoint& checkpoint = {});

    // A tree whose readers are still at work must not move or change, so the active-reader
    // count is not carried over: the new object starts without readers.
    kdTree(const kdTree& other);
    kdTree(kdTree&& other) noexcept;
    kdTree& operator=(const kdTree& other);
    kdTree& operator=(kdTree&& other) noexcept;
    ~kdTree() = default;

    // Inserts a copy of `state` as a new leaf; never rebalances. Refused with
    // std::runtime_error while a ReadGuard on readers() is alive, before anything changes.
    void append_state(const Eigen::VectorXd& state);
    // Makes room for `extra` more states of `state_size` coordinates (the tree's own size once
    // it holds any), so that appending them allocates nothing but an occasional lay-out, which
    // is skipped when its memory cannot be had: an append of a checked state then cannot fail.
    void reserve(std::size_t extra, int state_size);
    // Number of stored states.
    int count_states() const;
    // States of all nodes at `depth`, one per row, left to right.
    Eigen::MatrixXd at_depth(int depth) const;

    // Copy of the stored state nearest to `state`; of equally near states, the first met.
    Eigen::VectorXd nearest_neighbor(const Eigen::VectorXd& state) const;
    // The min(k, n_states) stored states nearest to `state`, one per row, nearest first; of
    // equally near states, the first met comes first. `checkpoint` is called every few
    // thousand visited nodes.
    Eigen::MatrixXd k_nearest_neighbors(const Eigen::VectorXd& state, int k,
                                        const Checkpoint& checkpoint = {}) const;

    // Answers every row of `queries` with its k nearest stored states, exactly as
    // k_nearest_neighbors would, ties in the same order. Row i of `ids` receives the node ids
    // of query i's answers, nearest first, and row i of `squared_distances` their squared
    // distances; both must have one row per query and k columns. Where k exceeds the number
    // of stored states, the surplus columns hold the id -1 and the distance +infinity.
    // The queries are shared among `workers` threads (-1: one per hardware thread), each
    // answering its own rows. `checkpoint` is called on the calling thread about every
    // kBatchCheckpointQueries answered queries; if it throws, the other threads stop within a few
    // thousand visited nodes, the exception propagates, and the outputs hold unspecified values.
    // Refusals, before any work: EmptyTreeException, BadStateSizeException for queries of
    // another length, std::invalid_argument for k < 1, NaN in a query, a workers count of 0
    // or below -1, or outputs of the wrong shape. Holds a ReadGuard on readers() while it runs.
    void k_nearest_batch(const QueriesView& queries, int k, Eigen::Ref<RowMajorMatrixXi64> ids,
                         Eigen::Ref<RowMajorMatrixXd> squared_distances, int workers = 1,
                         const Checkpoint& checkpoint = {}) const;

    // The tree's structure as plain arrays, by node id.
    kdTreeArrays export_arrays() const;
    // Rebuilds a tree from exported arrays, checking them first: sizes that agree, finite
    // states, child ids in range, every node reached exactly once from the root, and every
    // node on the side of each ancestor's split that searches rely on. Anything else is
    // refused with std::invalid_argument; the rebuilt tree has the exported shape.
    static kdTree from_arrays(const kdTreeArrays& arrays);

    bool empty() const { return root_ == kNoSlot; }

    // Readers that work on the tree while other threads may run Python code (and so could call
    // append_state) hold a ReadGuard on this count. Take it before letting go of the
    // interpreter lock.
    const ReaderCount& readers() const { return readers_; }

    // Batched queries call the checkpoint after about this many answered queries.
    static constexpr int kBatchCheckpointQueries = 1024;

  private:
    using Slot = std::int32_t;
    static constexpr Slot kNoSlot = -1;

    // Rejects queries the searches cannot answer, in a fixed order: empty tree, wrong length, NaN.
    void check_query(const Eigen::VectorXd& state, const char* function) const;
    // Links the nodes of a tree just built from a matrix: the node of the slots [first, last)
    // is the middle one, with the nodes of the halves below and above it as its children.
    // Returns the node of the whole range.
    Slot link_ranges(Slot first, Slot last);
    // Adds a node at the next free slot and returns that slot.
    Slot add_slot(const double* state, std::int32_t id);
    // Moves every node to its place in a walk of the tree (node, left subtree, right subtree),
    // so that each subtree lies in one stretch of slots again after appends have scattered
    // them; the shape, and so every answer and its order, stays. Skipped, changing nothing,
    // when the memory for it cannot be had.
    void lay_out_in_tree_order();
    // Doubles per slot: the state, then both child slots packed into one more double.
    std::size_t record_size() const { return static_cast<std::size_t>(state_size_) + 1; }
    const double* state_at(Slot slot) const {
        return records_.data() + static_cast<std::size_t>(slot) * record_size();
    }
    std::array<Slot, 2> children_of(Slot slot) const;
    void set_child(Slot slot, int side, Slot child);

    int state_size_ = 0;  // length of every stored state; 0 while empty
    int n_states_ = 0;    // number of stored states
    // One record per slot: a node's state and its left and right child slots (kNoSlot for
    // none) side by side, so that a search touches one cache line per node, not two.
    std::vector<double> records_;
    std::vector<std::int32_t> ids_;  // node id of each slot
    Slot root_ = kNoSlot;            // kNoSlot exactly when the tree holds no state
    int laid_out_ = 0;               // states at the last lay-out in tree order
    ReaderCount readers_;

    friend struct kdTreeAccess;
};
