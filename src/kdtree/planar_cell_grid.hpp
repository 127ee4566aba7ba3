#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A second index over the planar states of a growing kd-tree, for a builder that asks the k
// nearest of one query after another and adds a state between queries. Answers come from a
// grid of square cells that holds each state inline, a few cache lines per query instead of
// a walk down the tree.
//
// The grid answers only where its answer is certain to be the kd-tree's: when the k + 1
// nearest states (all of them, when there are at most k + 1) lie at pairwise distinct, finite
// squared distances, every exact k-nearest search returns the first k of them in that order,
// whatever the shape of the tree and the order of its walk. Distances are the kd-tree's own,
// bit for bit. Elsewhere (a tie, a query holding NaN or infinity, one far outside the cells,
// a large k, a grid disabled by a state it cannot place) it declines and the caller asks the
// tree.
class PlanarCellGrid {
  public:
    // Adds `state` (two coordinates) under the next id: ids count up from 0 in the order of
    // addition, as the kd-tree's node ids do. A state that is not finite disables the grid
    // for good. Amortised constant time: the cells are laid out again, finer, each time the
    // count has doubled.
    void add(const double* state);
    // The ids of the min(k, size()) states nearest to `query` (two coordinates), nearest
    // first, into `ids`, their states (as added, bit for bit) into `states`, two coordinates
    // each, and true; or false, with both unspecified, when the answer is not certain (see
    // above) or k is below 1. The states come along because the grid has them at hand: a
    // caller need not look each one up elsewhere.
    bool k_nearest(const double* query, int k, std::vector<std::int32_t>& ids,
                   std::vector<double>& states) const;
    // Number of states added.
    std::int32_t size() const { return count_; }

    // Most neighbours the grid answers for; beyond, the list of candidates would outgrow the
    // few cells that make the grid worth asking.
    static constexpr int kMostNeighbors = 48;

  private:
    // A state as the kd-tree holds it, with its id.
    struct Entry {
        std::array<double, 2> xy{};
        std::int32_t id = -1;
    };
    // The k + 1 best candidates of one query, ascending by distance. Free places hold an
    // infinite distance, so a candidate needs one test to be turned away; a state at an
    // infinite distance is never admitted, and a query left with a free place is declined.
    struct Best {
        struct Candidate {
            double distance;
            const Entry* entry;
        };
        explicit Best(std::size_t wanted);
        std::size_t wanted;
        std::array<Candidate, kMostNeighbors + 1> places;

        double last() const { return places[wanted - 1].distance; }
        void offer(double distance, const Entry* entry) {
            if (distance < last()) admit(distance, entry);
        }
        void admit(double distance, const Entry* entry);
    };

    // Lays the cells out for the states added so far, over their bounding box.
    void lay_out();
    // Every state held, in no particular order, leaving the cells (or the scanned list) to
    // be laid out again.
    std::vector<Entry> take_entries();
    // Stops answering for good.
    void disable();
    // Puts an added state into its cell.
    void place(const Entry& entry);
    std::size_t cell_of(const Entry& entry) const;
    int column_of(double x) const;
    int row_of(double y) const;
    // Offers every state of cell (column, row) to `best`.
    void offer_cell(const double* query, int column, int row, Best& best) const;
    // The ring-by-ring search around the query's cell.
    void search_rings(const double* query, Best& best) const;

    std::int32_t count_ = 0;
    std::vector<Entry> scanned_;  // every state, while there are too few to lay cells out
    bool usable_ = true;
    bool laid_out_ = false;
    std::size_t capacity_ = 0;  // states past which the cells are laid out again
    double x_low_ = 0.0;
    double y_low_ = 0.0;
    double side_ = 1.0;
    double inverse_ = 1.0;
    int columns_ = 0;
    int rows_ = 0;
    double magnitude_ = 0.0;  // of the cells' coordinates, for the rounding margin
    // Cell c holds its states at slots_[start .. start + count) while they fit below the next
    // cell's start; the rest of a crowded cell goes to spill_[c]. Start and count side by
    // side: a row of cells is read from one stretch of memory.
    struct Cell {
        std::uint32_t start = 0;
        std::uint32_t count = 0;
    };
    std::vector<Cell> cells_;
    std::vector<Entry> slots_;
    std::vector<std::vector<Entry>> spill_;
    // The bounding box of every state added.
    double x_min_ = 0.0;
    double x_max_ = 0.0;
    double y_min_ = 0.0;
    double y_max_ = 0.0;
};
