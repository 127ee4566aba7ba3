#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>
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
    // Each gridded box is widened by `margin` on every side before it is placed.
    ObstacleGrid(const std::vector<Box>& boxes, const std::vector<bool>& gridded, double margin);

    // Calls `visit(i)` once for every obstacle i whose widened box may meet the box from `low`
    // to `high`, and for every obstacle that is not gridded; stops and returns true as soon as
    // `visit` does. Obstacles not visited have widened boxes that miss the query box.
    template <typename Visit>
    bool any(const Eigen::Vector2d& low, const Eigen::Vector2d& high, Visit visit) const {
        for (const int i : always_) {
            if (visit(i)) return true;
        }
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

  private:
    struct Range {
        int x0 = 0;  // first cell column and row the obstacle is listed in
        int y0 = 0;
    };

    // The cell column (axis 0) or row (axis 1) of a coordinate, clamped to the grid. Monotone, so
    // boxes that overlap touch overlapping cell ranges.
    int cell(double value, int axis) const {
        const double at = (value - origin_[axis]) * inverse_size_[axis];
        if (!(at > 0.0)) return 0;
        if (at >= cells_) return cells_ - 1;
        return static_cast<int>(at);
    }

    int cells_ = 0;  // cells per side; 0: no gridded obstacle
    Eigen::Vector2d origin_ = Eigen::Vector2d::Zero();
    Eigen::Vector2d inverse_size_ = Eigen::Vector2d::Zero();
    std::vector<std::vector<int>> members_;  // by cell, row after row
    std::vector<Range> ranges_;              // by obstacle
    std::vector<int> always_;                // obstacles every query visits
};
