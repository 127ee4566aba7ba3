#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

// Which obstacles can be near a point or a box: a uniform grid over the obstacles' boxes, each
// obstacle listed in every cell its box (widened by a margin) touches. A query looks only at the
// cells its own box touches, so obstacles far away are never looked at. Obstacles that cannot
// be placed in the grid are looked at by every query.
class ObstacleGrid {
  public:
    // An obstacle's axis-aligned box.
    struct Box {
        Eigen::Vector2d low;
        Eigen::Vector2d high;
    };

    ObstacleGrid() = default;
    // `boxes[i]` bounds obstacle i; `gridded[i]` false puts it on the list every query visits.
    // Each gridded box is widened by `margin` on every side before it is placed. When there
    // are at most `scan_at_most` gridded obstacles, queries test every one's box instead of
    // walking cells: for a few obstacles that are cheap to test, a walk over even a few cells
    // costs more than the boxes it would rule out.
    ObstacleGrid(const std::vector<Box>& boxes, const std::vector<bool>& gridded, double margin,
                 std::size_t scan_at_most = 0);

    // Calls `visit(i)` once for every obstacle i whose widened box may meet the box from `low`
    // to `high`, and for every obstacle that is not gridded; stops and returns true as soon as
    // `visit` does. Obstacles not visited have widened boxes that miss the query box.
    template <typename Visit>
    bool any(const Eigen::Vector2d& low, const Eigen::Vector2d& high, Visit visit) const {
        for (const int i : always_) {
            if (visit(i)) return true;
        }
        if (!scanned_.empty()) return scan(low, high, visit);
        if (cells_ == 0) return false;
        const int x0 = cell(low.x(), 0);
        const int x1 = cell(high.x(), 0);
        const int y0 = cell(low.y(), 1);
        const int y1 = cell(high.y(), 1);
        for (int cy = y0; cy <= y1; ++cy) {
            for (int cx = x0; cx <= x1; ++cx) {
                for (const int i : members_[static_cast<std::size_t>(cy * cells_ + cx)]) {
                    // An obstacle in several of the query's cells is visited in the first of
                    // them only: the one at its own first row and column within the query.
                    const Range& range = ranges_[static_cast<std::size_t>(i)];
                    if (cx != std::max(x0, range.x0) || cy != std::max(y0, range.y0)) continue;
                    if (visit(i)) return true;
                }
            }
        }
        return false;
    }

    // Calls `visit(i)` once for every obstacle i whose widened box may come within `reach` of
    // the segment from `a` to `b`, and for every obstacle that is not gridded; stops and returns
    // true as soon as `visit` does. Obstacles not visited have widened boxes farther than
    // `reach` from the segment. Unlike `any` over the segment's box, a long diagonal segment
    // looks only at the cells along it, nearest `a` first, so a blocked motion usually ends
    // after a few cells. `a` and `b` must be finite.
    template <typename Visit>
    bool any_along(const Eigen::Vector2d& a, const Eigen::Vector2d& b, double reach,
                   Visit visit) const {
        const Eigen::Vector2d low = a.cwiseMin(b).array() - reach;
        const Eigen::Vector2d high = a.cwiseMax(b).array() + reach;
        if (cells_ == 0 || !scanned_.empty()) return any(low, high, visit);
        const int x0 = cell(low.x(), 0);
        const int x1 = cell(high.x(), 0);
        const int y0 = cell(low.y(), 1);
        const int y1 = cell(high.y(), 1);
        // A box one cell wide or high is the strip of cells the segment crosses anyway.
        if (x0 == x1 || y0 == y1) return any(low, high, visit);
        for (const int i : always_) {
            if (visit(i)) return true;
        }
        const double rise = b.y() - a.y();
        const double run = b.x() - a.x();
        // Widens every row's stretch beyond the segment's reach by far more than the rounding
        // of the cell arithmetic, so that no cell the segment comes near is left out.
        const double magnitude =
            std::max({a.cwiseAbs().maxCoeff(), b.cwiseAbs().maxCoeff(), scale_}) + reach;
        const double slack = kCellSlack * cell_size_ + kRelativeSlack * magnitude + reach;
        const int step = rise >= 0.0 ? 1 : -1;
        const int first_row = rise >= 0.0 ? y0 : y1;
        const int last_row = rise >= 0.0 ? y1 : y0;
        const bool rightwards = run >= 0.0;
        int previous_from = 0;
        int previous_to = -1;  // the previous row's columns; empty before the first row
        for (int cy = first_row;; cy += step) {
            // The part of the segment within the row's band, widened by the slack.
            // The first and last rows also hold everything beyond the grid, as `cell` clamps.
            const double band_low = cy == 0 ? -kInfinity : origin_.y() + cy * cell_size_y_ - slack;
            const double band_high =
                cy == cells_ - 1 ? kInfinity : origin_.y() + (cy + 1) * cell_size_y_ + slack;
            const double t_low =
                rise == 0.0 ? 0.0 : std::clamp((band_low - a.y()) / rise, 0.0, 1.0);
            const double t_high =
                rise == 0.0 ? 1.0 : std::clamp((band_high - a.y()) / rise, 0.0, 1.0);
            const double x_at_low = a.x() + run * t_low;
            const double x_at_high = a.x() + run * t_high;
            const int from = cell(std::min(x_at_low, x_at_high) - slack, 0);
            const int to = cell(std::max(x_at_low, x_at_high) + slack, 0);
            const bool previous_row = cy != first_row;
            for (int k = 0; k <= to - from; ++k) {
                const int cx = rightwards ? from + k : to - k;
                for (const int i : members_[static_cast<std::size_t>(cy * cells_ + cx)]) {
                    // Visited in the first of its cells the walk meets: in this row, the first
                    // of its columns here, and only when the previous row missed it (a row
                    // that met it had it visited then or earlier).
                    const Range& range = ranges_[static_cast<std::size_t>(i)];
                    const int first =
                        rightwards ? std::max(from, range.x0) : std::min(to, range.x1);
                    if (cx != first) continue;
                    if (previous_row && cy - step >= range.y0 && cy - step <= range.y1 &&
                        previous_from <= range.x1 && range.x0 <= previous_to) {
                        continue;
                    }
                    if (visit(i)) return true;
                }
            }
            previous_from = from;
            previous_to = to;
            if (cy == last_row) break;
        }
        return false;
    }

  private:
    struct Scanned {
        Box box;  // widened
        int index;
    };

    template <typename Visit>
    bool scan(const Eigen::Vector2d& low, const Eigen::Vector2d& high, Visit visit) const {
        for (const Scanned& entry : scanned_) {
            if (entry.box.high.x() < low.x() || entry.box.low.x() > high.x() ||
                entry.box.high.y() < low.y() || entry.box.low.y() > high.y()) {
                continue;
            }
            if (visit(entry.index)) return true;
        }
        return false;
    }

    // The walk along a segment widens each row's stretch by this share of a cell, and by this
    // share of the largest coordinate involved, both far beyond any rounding.
    static constexpr double kCellSlack = 1.0 / 1024.0;
    static constexpr double kRelativeSlack = 1e-12;
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();

    struct Range {
        int x0 = 0;  // first and last cell column and row the obstacle is listed in
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
    };

    // The cell column (axis 0) or row (axis 1) of a coordinate, clamped to the grid. Monotone, so
    // boxes that overlap touch overlapping cell ranges.
    int cell(double value, int axis) const {
        const double at = (value - origin_[axis]) * inverse_size_[axis];
        if (!(at > 0.0)) return 0;
        if (at >= cells_) return cells_ - 1;
        return static_cast<int>(at);
    }

    int cells_ = 0;  // cells per side; 0: no gridded obstacle, or few enough to scan
    Eigen::Vector2d origin_ = Eigen::Vector2d::Zero();
    Eigen::Vector2d inverse_size_ = Eigen::Vector2d::Zero();
    double cell_size_ = 0.0;    // the larger of a cell's width and height
    double cell_size_y_ = 0.0;  // a cell's height
    double scale_ = 0.0;        // the largest coordinate magnitude of the grid's corners
    std::vector<std::vector<int>> members_;  // by cell, row after row
    std::vector<Range> ranges_;              // by obstacle
    std::vector<int> always_;                // obstacles every query visits
    std::vector<Scanned> scanned_;           // every gridded obstacle, when there are few
};
