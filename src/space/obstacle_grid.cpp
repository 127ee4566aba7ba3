/*
 * Builds the structure that the queries in the header walk. A first pass sets aside the obstacles
 * every query must visit and bounds the widened boxes of the rest. Those go either into a flat
 * list, when few, or into a square array of cells; cells_ stays 0 unless that array is built.
 */
#include "space/obstacle_grid.hpp"

#include <cmath>
#include <limits>

namespace {

// Cells per side, about two per obstacle along each axis: few obstacles per cell, and a short
// segment touches one to four cells.
constexpr double kCellsPerSqrtObstacle = 2.0;
constexpr int kMaxCellsPerSide = 128;

}  // namespace

ObstacleGrid::ObstacleGrid(const std::vector<Box>& boxes, const std::vector<bool>& gridded,
                           double margin, std::size_t scan_at_most)
    : ranges_(boxes.size()) {
    // Inverted infinite bounds, so the first gridded box replaces both.
    Eigen::Vector2d low = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector2d high = -low;
    int count = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!gridded[i]) {
            always_.push_back(static_cast<int>(i));
            continue;
        }
        low = low.cwiseMin((boxes[i].low.array() - margin).matrix());
        high = high.cwiseMax((boxes[i].high.array() + margin).matrix());
        ++count;
    }
    if (count == 0) return;
    // With scan_at_most at 0 this never holds, since count is at least 1 here.
    if (static_cast<std::size_t>(count) <= scan_at_most) {
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (!gridded[i]) continue;
            scanned_.push_back({{(boxes[i].low.array() - margin).matrix(),
                                 (boxes[i].high.array() + margin).matrix()},
                                static_cast<int>(i)});
        }
        return;
    }
    // For 9 gridded obstacles this gives 2 * 3 = 6 cells per side; from 4096 on, the cap of 128
    // holds.
    cells_ = std::clamp(static_cast<int>(std::ceil(kCellsPerSqrtObstacle * std::sqrt(count))), 1,
                        kMaxCellsPerSide);
    origin_ = low;
    for (int axis = 0; axis < 2; ++axis) {
        const double extent = high[axis] - low[axis];
        // A flat axis gets factor 0, which sends every coordinate to cell 0 instead of dividing by
        // zero.
        inverse_size_[axis] = extent > 0.0 ? cells_ / extent : 0.0;
    }
    const Eigen::Vector2d size = (high - low) / cells_;
    cell_size_ = size.maxCoeff();
    cell_size_y_ = size.y();
    scale_ = std::max(low.cwiseAbs().maxCoeff(), high.cwiseAbs().maxCoeff());
    members_.resize(static_cast<std::size_t>(cells_) * static_cast<std::size_t>(cells_));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!gridded[i]) continue;
        const Eigen::Vector2d from = (boxes[i].low.array() - margin).matrix();
        const Eigen::Vector2d to = (boxes[i].high.array() + margin).matrix();
        // Needs origin_ and inverse_size_ set above; queries use the same mapping, so rounding
        // cannot separate overlapping boxes.
        const int x0 = cell(from.x(), 0);
        const int x1 = cell(to.x(), 0);
        const int y0 = cell(from.y(), 1);
        const int y1 = cell(to.y(), 1);
        ranges_[i] = Range{x0, y0, x1, y1};
        for (int cy = y0; cy <= y1; ++cy) {
            for (int cx = x0; cx <= x1; ++cx) {
                members_[static_cast<std::size_t>(cy * cells_ + cx)].push_back(static_cast<int>(i));
            }
        }
    }
}
