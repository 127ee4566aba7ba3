#pragma once

#include <cstdint>
#include <vector>

#include "common/checkpoint.hpp"
#include "cspace/state_space.hpp"
#include "kdtree/kd_tree.hpp"
#include "roadmap/roadmap.hpp"

// One answer of a nearest query: a roadmap node and its squared distance to the query under the
// space's metric (the squared Euclidean distance of the two embeddings).
struct Neighbor {
    std::int32_t id;
    double squared_distance;
};

// Exact nearest roadmap states under a StateSpace's metric. Node ids are the roadmap's. A space
// whose embedding is the identity is answered by the roadmap's own kd-tree, so no state is
// stored twice; any other space gets a kd-tree of embeddings, kept in step by `sync`.
//
// Ties: of states equally near the query, the one with the smaller node id comes first, and
// a k-th place shared by several states goes to the smallest id among them. The kd-tree's own
// order among equals depends on its shape; this rule does not, so a roadmap rebuilt in another
// order of insertion, or a reloaded one, gives the same answers.
class NearestIndex {
  public:
    // Indexes every node `roadmap` holds now. Both must outlive the index.
    NearestIndex(const StateSpace& space, const Roadmap& roadmap,
                 const Checkpoint& checkpoint = {});

    // Lays out, once, what batches of searches read: for planar states that are their own
    // embedding, the grid of cells below. Until then every search walks the kd-tree, with the
    // same answers: an index asked for a query's two endpoints never pays for the grid. Not
    // safe while another thread searches.
    void prepare_batches();
    // Indexes the nodes the roadmap gained since the last call (or the constructor).
    void sync();
    // The min(k, nodes) stored states nearest to `state` (a state of the space, not an
    // embedding), nearest first, into `out`. Throws std::invalid_argument for k below 1.
    void k_nearest(const double* state, int k, std::vector<Neighbor>& out) const;
    // k_nearest for each of `n` states given by their embeddings (`embedded`, n rows of
    // embedding_dimension() doubles), into out[i] for state i; the same answers, whatever
    // `workers` (threads that share the tree searches). Throws std::invalid_argument for k or
    // workers below 1.
    void k_nearest_embedded(const double* embedded, std::size_t n, int k, int workers,
                            std::vector<std::vector<Neighbor>>& out) const;
    // The same answers on the calling thread alone, into out[0] .. out[n - 1]. Touches nothing
    // but its arguments, so several threads may ask at once while no node is added. Throws
    // std::invalid_argument for k below 1.
    void k_nearest_embedded(const double* embedded, std::size_t n, int k,
                            std::vector<Neighbor>* out) const;
    // Number of nodes answered for.
    int size() const { return indexed_; }

  private:
    // Planar states that are their own embedding (a point robot's) are also kept in a grid of
    // square cells over the space's bounds, each holding its nodes in a list; a batch of
    // searches reads a few cells around each query instead of walking the kd-tree. Nodes
    // outside the bounds join the nearest border cell.
    struct PlanarGrid {
        double x_low = 0.0;
        double y_low = 0.0;
        double side = 1.0;     // of a cell
        double inverse = 1.0;  // 1 / side
        int columns = 0;
        int rows = 0;
        int capacity = 0;                // nodes past which the grid is laid out anew
        double margin = 0.0;             // more than any rounding of a distance to a cell's side
        std::vector<std::int32_t> head;  // per cell, its last node, or -1
        std::vector<std::int32_t> next;  // per node, the node before it in its cell, or -1

        std::size_t cell_of(const double* state) const;
    };
    // Lays the grid out anew for the nodes indexed, with room for about twice as many.
    void lay_out_grid();
    // Puts node `id` in its cell's list.
    void link_in_grid(std::int32_t id);
    // The k_nearest answer for one query, from the grid.
    void grid_k_nearest(const double* query, int k, std::vector<Neighbor>& out) const;

    const kdTree& tree() const { return shared_ ? roadmap_.tree() : own_; }
    // Buffers of the searches of one thread.
    struct Scratch {
        RowMajorMatrixXd query;
        RowMajorMatrixXi64 ids;
        RowMajorMatrixXd squared;
        std::vector<Neighbor> found;
    };
    // The tie rule applied to `found` (asked answers of one query): sorted, the first k kept.
    static void keep_nearest(std::vector<Neighbor>& found, int k, std::vector<Neighbor>& out);
    // k_nearest for a query already embedded into scratch.query.
    void k_nearest_of_query(int k, Scratch& scratch, std::vector<Neighbor>& out) const;
    // The answers of n embedded queries from one search of the tree by `workers` threads, each
    // query with a tie at the k-th place asked again on its own.
    void answer_embedded(const double* embedded, std::size_t n, int k, int workers,
                         Scratch& scratch, std::vector<Neighbor>* out) const;

    const StateSpace& space_;
    const Roadmap& roadmap_;
    const bool shared_;
    kdTree own_;
    int indexed_ = 0;
    bool planar_ = false;      // whether the space's states can be kept in the grid
    bool grid_ready_ = false;  // whether they are (prepare_batches)
    PlanarGrid grid_;
    // Scratch of single queries, kept so that a query allocates nothing after the first.
    mutable Scratch scratch_;
};
