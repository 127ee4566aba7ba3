#pragma once

#include <Eigen/Dense>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kdtree/kd_tree.hpp"
#include "roadmap/roadmap_node.hpp"
#include "roadmap/state_hash.hpp"
#include "roadmap/state_ordering.hpp"

// An edge as seen from one of its ends: the other end's node index and the cost.
struct RoadmapEdge {
    int target;
    double cost;
};

// An undirected graph over states of one common length. A node is found by its state; every
// stored state is also indexed by a kd-tree for the nearest queries. Nodes are only ever added
// and existing nodes only gain edges at the end of their lists.
class Roadmap {
  public:
    // Roadmap whose state size is fixed by the first `add_node`.
    Roadmap() = default;
    // A negative `state_size` leaves the length to the first `add_node`.
    explicit Roadmap(int state_size);

    // The kd-tree's nodes would be shared by a copy, so a roadmap is only ever moved.
    Roadmap(const Roadmap&) = delete;
    Roadmap& operator=(const Roadmap&) = delete;
    Roadmap(Roadmap&&) = default;
    Roadmap& operator=(Roadmap&&) = default;

    // Adds `state` with an edge to every row of `neighbors` (each an already stored state) at
    // the cost of the same entry of `costs`, and gives every named neighbour a back edge: one
    // per neighbour, with the cost of the last row naming it. Adding a state that is already
    // stored appends the edges to its node instead (a row naming the state itself is skipped).
    // All or nothing: a failed call changes nothing, except that the first call on a roadmap
    // without a state size fixes it to the length of `state`.
    void add_node(const Eigen::VectorXd& state, const Eigen::MatrixXd& neighbors,
                  const Eigen::VectorXd& costs);

    // The stored node of `state`; throws MissingStateRoadmapException when there is none
    // (also for a state of another length). The reference stays valid while nodes are added.
    const RoadmapNode& node_at(const Eigen::VectorXd& state) const;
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

    // Dense node indices 0 .. n_states - 1, in order of addition, for searches that walk the
    // graph many times. `find_index` gives no index for a state holding NaN, which equals no
    // stored state. `edges(i)[k]` is the edge of row k of node i's `neighbors`; the edges of
    // a node lie together, so a search reads one array per node it expands.
    std::optional<int> find_index(const Eigen::VectorXd& state) const;
    const RoadmapNode& node_by_index(int index) const { return nodes_[index]; }
    const std::vector<RoadmapEdge>& edges(int index) const { return edges_[index]; }

  private:
    // The checks of the nearest queries, in their order; `function` names the caller.
    void check_query(const Eigen::VectorXd& state, const char* function) const;
    Eigen::MatrixXd nearest_states(const Eigen::VectorXd& state, int k, const char* function) const;
    int index_of_stored(const Eigen::VectorXd& state) const;

    std::map<Eigen::VectorXd, int, StateOrdering> index_;  // state -> node index, in state order
    std::unordered_map<Eigen::VectorXd, int, StateHash, StateEqual> lookup_;  // the same, hashed
    std::deque<RoadmapNode> nodes_;                // by index; a deque keeps references stable
    std::vector<std::vector<RoadmapEdge>> edges_;  // by index: one edge per neighbour row
    kdTree tree_;                                  // every stored state, once
    int state_size_ = -1;
    int n_states_ = 0;
};
