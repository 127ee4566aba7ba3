#pragma once

#include <Eigen/Dense>
#include <memory>

#include "kdtree/exceptions.hpp"

// One stored state per node. The splitting axis is not stored: a node at depth d
// splits on coordinate d mod state_size, at its own coordinate on that axis.
struct kdNode {
    Eigen::VectorXd state;          // this node's own copy of one stored state
    std::shared_ptr<kdNode> left;   // states whose axis coordinate is below this node's
    std::shared_ptr<kdNode> right;  // states whose axis coordinate is at or above this node's

    kdNode() = default;
    kdNode(const kdNode&) = delete;
    kdNode& operator=(const kdNode&) = delete;
    // Releases the subtrees without recursion, so chains of any length can be freed.
    ~kdNode();
};

// A kd-tree over state vectors of one common length, with exact nearest and
// k-nearest queries by squared Euclidean distance.
class kdTree {
  public:
    // Empty tree: the first appended state fixes the state size.
    kdTree() = default;
    // Balanced tree over the rows of `states` (one state per row); no rows gives an empty tree.
    // Reads the matrix in place; the tree keeps copies.
    explicit kdTree(const Eigen::Ref<const Eigen::MatrixXd>& states);

    // Inserts a copy of `state` as a new leaf; never rebalances.
    void append_state(const Eigen::VectorXd& state);
    // Number of nodes, counted by walking the tree.
    int count_states() const;
    // States of all nodes at `depth`, one per row, left to right.
    Eigen::MatrixXd at_depth(int depth) const;

    // Copy of the stored state nearest to `state`; of equally near states, the first met.
    Eigen::VectorXd nearest_neighbor(const Eigen::VectorXd& state) const;
    // The min(k, n_states) stored states nearest to `state`, one per row, nearest first.
    Eigen::MatrixXd k_nearest_neighbors(const Eigen::VectorXd& state, int k) const;

    bool empty() const { return root == nullptr; }

  private:
    // Rejects queries the searches cannot answer, in a fixed order: empty tree, wrong length, NaN.
    void check_query(const Eigen::VectorXd& state, const char* function) const;

    int state_size = 0;            // length of every stored state; meaningless while empty
    int n_states = 0;              // number of stored states; meaningless while empty
    std::shared_ptr<kdNode> root;  // empty exactly when the tree holds no state
};
