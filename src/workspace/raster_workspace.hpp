#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "workspace/workspace.hpp"

// An occupancy grid as a Workspace: `columns` x `rows` square cells of side `resolution`, the
// lower-left corner of the lower-left cell at `origin`. Cell (column i, row j), rows counted
// upwards from the bottom, is the closed box [x0 + i s, x0 + (i + 1) s] x [y0 + j s, y0 +
// (j + 1) s]. A blocked cell is closed like every obstacle: its edges and corners are blocked,
// so a point on the edge between a free cell and a blocked one is not free, and a motion that
// grazes a blocked cell's corner is a collision. Everything outside the map's rectangle is
// blocked; the rectangle itself is closed, so its border belongs to the cells along it.
//
// Every answer is decided in cell units, (p - origin) / resolution, where rounding can move a
// point by a few units in the last place. Points within slack() cells of a cell edge are
// treated as lying on it, so rounding can only ever make an answer "blocked", never "free".
class RasterWorkspace : public Workspace {
  public:
    // Largest number of cells (and largest side) accepted; more are refused before anything
    // is allocated.
    static constexpr std::int64_t kMaxCells = std::int64_t{1} << 26;
    static constexpr std::int64_t kMaxSide = std::int64_t{1} << 16;
    // How close to a cell edge, in cells, a point counts as on it: far above the rounding of
    // the conversion to cell units on any grid allowed, far below anything a map can mean.
    static constexpr double kEdgeSlack = 1e-9;
    // The same, per cell of distance from the origin of cell units, for maps placed far away.
    static constexpr double kRelativeSlack = 1e-12;

    // `blocked` holds rows * columns flags (non-zero: blocked), row after row, the BOTTOM row
    // first. Throws std::invalid_argument for a size that is zero, too large or does not match,
    // a resolution that is not finite and positive, or an origin that is not finite.
    RasterWorkspace(std::vector<std::uint8_t> blocked, std::int64_t columns, std::int64_t rows,
                    double resolution, const Eigen::Vector2d& origin);

    Eigen::Vector2d low() const override { return origin_; }
    Eigen::Vector2d high() const override { return high_; }

    // One cell lookup, or up to four for a point on cell edges: free when every cell whose
    // closed box holds the point is free.
    bool point_free(const Eigen::Vector2d& point) const override;
    // Radius 0: the cells the segment touches, slab by slab in order from `a` (a slab's cells
    // read at once from bit lines), stopping at the first blocked one; a point of the segment
    // deep in a blocked cell, or a box round it with none, decides first. Positive radius: the
    // capsule must stay inside the map and keep more than `radius` from every blocked cell;
    // the distance transform clears most motions at once, and the blocked cells near the rest
    // are measured exactly.
    bool capsule_free(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                      double radius) const override;
    // Given free edges, a blocked cell is either wholly inside the ring or wholly outside, so
    // the centre of each blocked cell under the ring decides; rows are scanned between the
    // ring's crossings.
    bool interior_free(const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring) const override;
    // From the distance transform, lowered by the most a point can lie from its cell's centre,
    // and by the distance to the map's border; 0 when the point is not free.
    double clearance(const Eigen::Vector2d& point, double cap) const override;
    // From the 4-connected components of the cells that may hold a free position of the disc:
    // the free cells farther than `radius` from the centre of every blocked cell (by the
    // distance transform, with a margin for its rounding), since every point of a cell lies
    // within that distance of the nearest blocked cell's box. Every free path runs
    // through such cells, crossing from one to the next through a shared edge or corner, so
    // endpoints in different components are separated. Exact for a point (radius 0). The
    // components of the last radius asked are kept.
    bool separated(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                   double radius) const override;

    std::int64_t columns() const { return columns_; }
    std::int64_t rows() const { return rows_; }
    double resolution() const { return resolution_; }
    const Eigen::Vector2d& origin() const { return origin_; }
    // Whether cell (column, row), bottom row 0, is blocked; cells outside the map are.
    bool blocked(std::int64_t column, std::int64_t row) const {
        if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return true;
        return cells_[static_cast<std::size_t>(row * columns_ + column)] != 0;
    }
    // The distance, in cells, from the centre of cell (column, row) to the centre of the
    // nearest blocked cell (0 for a blocked cell; infinite when no cell is blocked), rounded
    // down. Computed on first use, once, by the exact separable transform.
    float centre_distance(std::int64_t column, std::int64_t row) const;
    // How close to a cell edge, in cells, a point counts as on it: kEdgeSlack, or more for a map
    // whose coordinates in cells are large.
    double slack() const { return slack_; }
    // capsule_free(a, b, 0)'s answers, step for step, for a batch in one call.
    std::size_t segments_free_prefix(const double* starts, const double* ends, std::size_t n,
                                     std::size_t width) const override;
    // capsule_free(a, b, 0) by the plain cell walk alone, cell by cell: the reference that the
    // faster ways segment checks take are tested against. Same answers, slower.
    bool segment_free_by_walk(const Eigen::Vector2d& a, const Eigen::Vector2d& b) const;

  private:
    // Whether the segment between two points in cell units (both in the map) touches no blocked
    // cell. Decides as walk_cells would, visiting the cells the segment touches (widened by twice
    // the slack) in order, but reads each slab's cells at once from the bit lines, and first
    // tries what settles most motions sooner: a few points of the segment deep inside a blocked
    // cell, and the summed-area table.
    bool segment_free_cells(const Eigen::Vector2d& a, const Eigen::Vector2d& b) const;
    // The slabs of segment_free_cells' walk, read from the bit lines.
    bool slabs_free(const Eigen::Vector2d& a, const Eigen::Vector2d& b) const;
    // Whether the point (cell units, in the map) lies in a blocked cell and more than `margin`
    // inside its edges.
    bool deep_in_blocked(const Eigen::Vector2d& point, double margin) const;
    // Whether no blocked cell lies within `radius` (cell units) of the segment, measured
    // exactly cell by cell.
    bool capsule_free_exact(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                            double radius) const;
    Eigen::Vector2d to_cells(const Eigen::Vector2d& point) const {
        return (point - origin_) * inverse_resolution_;
    }
    // Whether the box from `lo` to `hi` (cell units) lies within the map's closed rectangle.
    bool box_in_map(const Eigen::Vector2d& lo, const Eigen::Vector2d& hi) const {
        return lo.x() >= 0.0 && lo.y() >= 0.0 && hi.x() <= static_cast<double>(columns_) &&
               hi.y() <= static_cast<double>(rows_);
    }
    void build_distances() const;
    // Labels every cell with its component for a disc of `radius` cells (see separated), or
    // kNoRoom; call with labels_mutex_ held.
    void label_components(double radius) const;
    // The components of the cells whose closed boxes lie within twice the slack of `point` (cell
    // units), for an endpoint that rounding may have placed in a neighbouring cell.
    std::vector<std::int32_t> components_near(const Eigen::Vector2d& point) const;
    // How many blocked cells lie in columns [i0, i1] and rows [j0, j1] (an empty range: 0), from
    // the summed-area table.
    std::uint32_t blocked_in(std::int64_t i0, std::int64_t j0, std::int64_t i1,
                             std::int64_t j1) const;

    std::vector<std::uint8_t> cells_;
    // sums_[(j) * (columns + 1) + i]: blocked cells in columns < i and rows < j. Lets a motion
    // whose box of cells holds no blocked cell, most motions of a roadmap, pass in four reads.
    std::vector<std::uint32_t> sums_;
    // The blocked cells as bits, one line of 64-bit words per row (bit i of a row: column i), and
    // again one line per column (bit j: row j): a slab of a segment's walk reads its cells, a few
    // neighbours in one row or one column, in a word or two, from lines small enough to stay in
    // the caches.
    std::vector<std::uint64_t> row_bits_;
    std::vector<std::uint64_t> column_bits_;
    std::int64_t row_words_ = 0;
    std::int64_t column_words_ = 0;
    std::int64_t columns_;
    std::int64_t rows_;
    double resolution_;
    double inverse_resolution_;
    Eigen::Vector2d origin_;
    Eigen::Vector2d high_;
    double slack_ = kEdgeSlack;
    mutable std::once_flag distances_built_;
    mutable std::vector<float> distances_;
    mutable std::mutex labels_mutex_;
    mutable double labelled_radius_ = -1.0;  // negative: no labels yet
    mutable std::vector<std::int32_t> labels_;
};
