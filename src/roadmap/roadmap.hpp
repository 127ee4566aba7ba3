#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/read_guard.hpp"
#include "kdtree/kd_tree.hpp"
#include "roadmap/edge_lists.hpp"
#include "roadmap/roadmap_node.hpp"
#include "roadmap/search_graph.hpp"
#include "roadmap/state_index.hpp"
#include "roadmap/state_ordering.hpp"

// Everything a roadmap shows, as plain arrays with nodes in the order they were added (node id
// order). Made by Roadmap::export_parts and turned back into an identical roadmap by
// Roadmap::from_parts, for saving to files and for pickling.
struct RoadmapParts {
    using Offsets = Eigen::Matrix<std::int64_t, Eigen::Dynamic, 1>;

    // Length of every state; negative while not yet fixed (then there are no nodes).
    std::int64_t state_size = -1;
    // n x state_size: row i is the state of node i. 0 x 0 while the state size is not fixed.
    Eigen::MatrixXd states;
    // e x state_size: every node's neighbour rows, node after node, bit for bit as node_at
    // shows them.
    Eigen::MatrixXd neighbor_rows;
    // n + 1 entries: node i's rows are neighbor_rows rows row_offsets[i] .. row_offsets[i+1]-1.
    Offsets row_offsets;
    // Every node's costs as node_at shows them (a node may hold more costs than rows).
    Eigen::VectorXd costs;
    // n + 1 entries: node i's costs are costs[cost_offsets[i]] .. costs[cost_offsets[i+1]-1].
    Offsets cost_offsets;
    // n entries: the column count of node i's neighbour matrix. It is the state size for a node
    // with rows; a node without rows keeps the column count it was given.
    Offsets empty_widths;
};

// An undirected graph over states of one common length. A node is found by its state; every
// stored state is also indexed by a kd-tree for the nearest queries. Nodes are only ever added
// and existing nodes only gain edges at the end of their lists.
//
// Storage: node ids are dense, 0 .. n_states - 1 in order of addition. The states lie in one
// array by id, and each node's edges in a list of (neighbour id, cost); a node's `neighbors`
// matrix is made from them when asked for. Rows whose bits differ from the neighbour's stored
// state (zeros of the other sign), costs beyond a node's rows and the column count of a node
// without rows are kept aside for the few nodes that have them.
class Roadmap {
  public:
    // Roadmap whose state size is fixed by the first `add_node`.
    Roadmap() = default;
    // A negative `state_size` leaves the length to the first `add_node`.
    explicit Roadmap(int state_size);

    // The kd-tree's nodes would be shared by a copy, so a roadmap is only ever moved. A roadmap
    // must not be moved while a ReadGuard on its readers() is alive.
    Roadmap(const Roadmap&) = delete;
    Roadmap& operator=(const Roadmap&) = delete;
    Roadmap(Roadmap&&) = default;
    Roadmap& operator=(Roadmap&&) = default;

    // Readers that work on the roadmap without the caller's lock (another thread may meanwhile
    // call add_node) hold a ReadGuard on this count: while one is alive, add_node refuses with
    // std::runtime_error before changing anything. Create the guard where add_node cannot run
    // at the same time (under the lock that serialises the roadmap's callers), then release
    // that lock.
    const ReaderCount& readers() const { return readers_; }

    // Adds `state` with an edge to every row of `neighbors` (each an already stored state) at
    // the cost of the same entry of `costs`, and gives every named neighbour a back edge: one
    // per neighbour, with the cost of the last row naming it. Adding a state that is already
    // stored appends the edges to its node instead (a row naming the state itself is skipped).
    // All or nothing: a failed call changes nothing, except that the first call on a roadmap
    // without a state size fixes it to the length of `state`. Throws std::runtime_error "add_node:
    // the roadmap is being read by another thread" while a ReadGuard is alive. Amortised
    // constant time per edge.
    void add_node(const Eigen::VectorXd& state, const Eigen::MatrixXd& neighbors,
                  const Eigen::VectorXd& costs);

    // A copy of the node of `state`; throws MissingStateRoadmapException when there is none
    // (also for a state of another length).
    RoadmapNode node_at(const Eigen::VectorXd& state) const;
    // Copies of all nodes, in ascending state order.
    std::vector<RoadmapNode> nodes() const;
    // All stored states, one per row, in ascending state order; 0 x 0 while no length is fixed.
    Eigen::MatrixXd states() const;
    // Length of every state, negative while not yet fixed.
    int state_size() const { return state_size_; }
    // Number of stored states.
    int n_states() const { return n_states_; }

    // Nearest queries, answered by the kd-tree. They throw EmptyTreeException on a roadmap
    // without nodes, then BadStateSizeException for a query of another length; a query holding
    // NaN and a k below 1 are refused with std::invalid_argument.
    RoadmapNode node_nearest(const Eigen::VectorXd& state) const;
    // Copies of the min(k, n_states) nearest nodes, nearest first.
    std::vector<RoadmapNode> k_nodes_nearest(const Eigen::VectorXd& state, int k) const;
    Eigen::VectorXd state_nearest(const Eigen::VectorXd& state) const;
    // The min(k, n_states) nearest stored states, one per row, nearest first.
    Eigen::MatrixXd k_states_nearest(const Eigen::VectorXd& state, int k) const;

    // The ids of the min(k, n_states) stored states nearest to `state`, nearest first, in
    // k_states_nearest's order, into row 0 of `ids` (resized to 1 x min(k, n_states)), with
    // their squared distances in `squared_distances`. Same refusals as k_states_nearest.
    void k_nearest_ids(const Eigen::VectorXd& state, int k, RowMajorMatrixXi64& ids,
                       RowMajorMatrixXd& squared_distances) const;
    // For every row of `queries`, the ids of its k nearest stored states and their squared
    // distances, exactly as kdTree::k_nearest_batch gives them (node ids of the kd-tree are the
    // roadmap's node ids). Same refusals and threads as kdTree::k_nearest_batch, whose
    // `checkpoint` it takes; hold a ReadGuard on readers() while it runs unlocked.
    void k_nearest_ids_batch(const kdTree::QueriesView& queries, int k,
                             Eigen::Ref<RowMajorMatrixXi64> ids,
                             Eigen::Ref<RowMajorMatrixXd> squared_distances, int workers = 1,
                             const Checkpoint& checkpoint = {}) const;
    // add_node(state, neighbors, costs) for a builder that found the neighbours by id:
    // `neighbors` would have `columns` columns and row r would be node targets[r]'s stored
    // state (its first min(columns, state_size) coordinates, then zeros), with cost costs[r].
    // Refuses exactly as add_node would, without making that matrix. Throws std::out_of_range
    // for an id that names no node.
    void add_node_by_ids(const Eigen::VectorXd& state, const std::vector<std::int32_t>& targets,
                         const std::vector<double>& costs, Eigen::Index columns);

    // add_node_by_ids for many new nodes, split in two halves that touch disjoint parts of the
    // roadmap, so that two threads can make them side by side: add_new_edges makes, node after
    // node, a new node's edge list and its neighbours' back edges; add_new_state stores the
    // states of those nodes in the same order, on another thread, never ahead of the first.
    // reserve_new_nodes first refuses as add_node would (a roadmap being read, another state
    // length, a state that is not finite, a full roadmap), changing nothing then, and makes
    // room for the state halves of `count` nodes, rows of `states` of `width` coordinates, so
    // that add_new_state cannot fail. The states must be new: none stored, none repeated.
    // Until every node that has its edges has its state, the roadmap must not be used
    // otherwise; a node with neither is not in it.
    void reserve_new_nodes(const double* states, std::size_t count, std::size_t width);
    // The edges of the next new node (id: the number of nodes with edges so far): one to each
    // of targets[0 .. n), ids of nodes with edges, at costs[0 .. n); each named neighbour gets a
    // back edge with the cost of the last entry naming it. All or nothing: throws
    // std::out_of_range for an id that names no such node, std::bad_alloc.
    void add_new_edges(const std::int32_t* targets, const double* costs, std::size_t n);
    // Hints that add_new_edges will soon name ids[0 .. n) (each below the number of nodes with
    // edges): with `ends` false, where their lists lie is fetched; with it true, where their
    // next entries go, best a node or two after a call without it. Changes nothing.
    void prefetch_edge_lists(const std::int32_t* ids, std::size_t n, bool ends) const {
        for (std::size_t j = 0; j < n; ++j) {
            const auto list = static_cast<std::size_t>(ids[j]);
            if (list >= edges_.lists()) continue;
            if (ends) {
                edges_.prefetch_end(list);
            } else {
                edges_.prefetch_slab(list);
            }
        }
    }
    // Stores the state of the next node that has its edges but no state yet; `state` holds
    // the state size's coordinates.
    void add_new_state(const double* state) noexcept;

    // Access by node id (0 .. n_states - 1, in order of addition), for searches that walk the
    // graph many times. `find_index` gives no id for a state holding NaN, which equals no stored
    // state, nor for one of another length. `edges(i)` lists node i's edges in the order of its
    // neighbour rows: entry r holds the id of row r's state and row r's cost.
    std::optional<int> find_index(const Eigen::VectorXd& state) const;
    const double* state_data(int index) const {
        return states_.data() + static_cast<std::size_t>(index) * width();
    }
    // The kd-tree of the stored states; its node ids are the roadmap's node ids.
    const kdTree& tree() const { return tree_; }
    EdgeLists::View edges(int index) const { return edges_.view(static_cast<std::size_t>(index)); }
    // The graph laid out for repeated searches, with its landmarks (see SearchGraphCache):
    // made at the second call on the roadmap as it is and kept until the roadmap changes; the
    // first call gives none. Safe to call from several readers at once.
    SearchGraphCache::Entry search_graph() const {
        return search_graph_.get(
            GraphView{n_states_, static_cast<int>(width()), states_.data(), &edges_});
    }
    // Row `row` of node `index`'s neighbour matrix, bit for bit.
    Eigen::VectorXd neighbor_row(int index, std::size_t row) const;
    // A copy of node `index`, as node_at gives it.
    RoadmapNode node_by_index(int index) const;

    // Everything the roadmap shows, in node id order (see RoadmapParts).
    RoadmapParts export_parts() const;
    // A roadmap identical to the one `parts` was exported from: the same states, neighbour rows
    // and costs in the same orders, bit for bit, and the same kd-tree (its states appended in id
    // order), so queries break ties alike. Every part is checked first: sizes and offsets,
    // states finite and distinct, every neighbour row a stored state, counts that fit the
    // roadmap's integers. Throws std::invalid_argument, naming the fault, for anything another
    // roadmap could not have exported; nothing is built then.
    static Roadmap from_parts(const RoadmapParts& parts);

  private:
    // One node about to be stored or merged: its edges and what must be kept aside for it.
    struct Link {
        std::int32_t target;
        double cost;
    };
    struct PendingNode {
        std::vector<Link> links;  // edges made, in row order (rows naming the node skipped)
        std::vector<std::size_t> back_edges;  // positions in `links` that give back edges
        std::vector<std::pair<std::uint64_t, std::vector<double>>> exact_rows;
        std::vector<double> surplus_costs;
        std::optional<Eigen::Index> empty_width;

        void clear() {
            links.clear();
            back_edges.clear();
            exact_rows.clear();
            surplus_costs.clear();
            empty_width.reset();
        }
    };

    // add_node's checks of `state`, in their order; fixes the state size on the first call.
    void check_new_state(const Eigen::VectorXd& state);
    // The checks of check_new_state that need only the length of a state, changing nothing:
    // a roadmap being read, no coordinates, too many, another length than the stored states'.
    void check_state_length(std::size_t length) const;
    // Refuses `count` coordinates when one is NaN or infinite.
    static void check_finite(const double* values, std::size_t count);
    // The node `state` already has, or kAbsent, refusing a new node in a full roadmap.
    std::int32_t existing_node(const Eigen::VectorXd& state) const;
    // Stores or merges a checked node; all or nothing.
    void store(const Eigen::VectorXd& state, std::int32_t existing, PendingNode& pending);

    std::size_t width() const {
        return state_size_ > 0 ? static_cast<std::size_t>(state_size_) : 0;
    }
    // The checks of the nearest queries, in their order; `function` names the caller.
    void check_query(const Eigen::VectorXd& state, const char* function) const;
    Eigen::MatrixXd nearest_states(const Eigen::VectorXd& state, int k, const char* function) const;
    int index_of_stored(const Eigen::VectorXd& state) const;
    std::int32_t find_raw(const double* state) const;
    // Node ids in ascending state order.
    std::vector<int> ids_in_state_order() const;
    // Whether `row` has exactly the bits of node `target`'s stored state.
    bool same_bits(const double* row, int target) const;
    static std::uint64_t row_key(int node, std::size_t row) {
        return (static_cast<std::uint64_t>(node) << 32) | static_cast<std::uint64_t>(row);
    }

    int state_size_ = -1;
    int n_states_ = 0;
    std::vector<double> states_;  // n_states x state_size, by id
    StateIndex index_;            // state -> id
    EdgeLists edges_;             // by id: one entry per neighbour row
    kdTree tree_;                 // every stored state, once, appended in id order
    // Rows (by row_key) whose bits differ from their neighbour's stored state.
    std::unordered_map<std::uint64_t, std::vector<double>> exact_rows_;
    // Costs beyond the rows of nodes that were given more costs than rows, by id.
    std::unordered_map<int, std::vector<double>> surplus_costs_;
    // Column counts of nodes without rows that were given another count than the state size.
    std::unordered_map<int, Eigen::Index> empty_widths_;
    PendingNode pending_;                      // add_node_by_ids's buffers, kept between calls
    Eigen::VectorXd new_state_;                // add_new_state's, sized by reserve_new_nodes
    std::vector<std::size_t> new_back_edges_;  // add_new_edges's, kept between calls
    ReaderCount readers_;                      // moved with the roadmap as a fresh count
    SearchGraphCache search_graph_;            // moved with the roadmap empty
};
