// OMPL's PRM on an occupancy grid, with the grid checks tessaroid's raster makes.
//
// Usage: grid_bench GRID_FILE NODES K SEED
//   Prints one JSON object: {"seconds": ..., "nodes": ..., "edges": ..., "peak_kib": ...}
// or:    grid_bench GRID_FILE check
//   Reads segments "x1 y1 x2 y2", one a line, from standard input and prints 1 for each that
//   the motion validator accepts, 0 otherwise, so that the bench can compare the checkers.
//
// The grid file, written by bench/bench_maps.py: a line "grid COLUMNS ROWS", then ROWS lines of
// COLUMNS characters, '1' blocked and '0' free, the TOP row first. Cells have side 1 and the
// map's lower-left corner is (0, 0). Checks as in tessaroid: blocked cells are closed (their
// edges and corners block), a state is one cell lookup (up to four on an edge), a motion whose
// box of cells holds no blocked cell passes by a summed-area table, any other walks the cells
// its segment touches slab by slab along its longer axis, stopping at the first blocked one.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.hpp"

namespace ob = ompl::base;
using bench_common::values;

namespace {

constexpr double kSlack = 1e-9;

struct Grid {
    long columns = 0;
    long rows = 0;
    std::vector<std::uint8_t> cells;  // bottom row first
    // sums[j * (columns + 1) + i]: blocked cells in columns < i and rows < j, as tessaroid's
    // raster keeps them, so that a motion whose box of cells holds none passes in four reads.
    std::vector<std::uint32_t> sums;

    bool blocked(long i, long j) const {
        if (i < 0 || j < 0 || i >= columns || j >= rows) return true;
        return cells[static_cast<std::size_t>(j * columns + i)] != 0;
    }
    void sum_up() {
        const auto stride = static_cast<std::size_t>(columns + 1);
        sums.assign(stride * static_cast<std::size_t>(rows + 1), 0);
        for (long j = 0; j < rows; ++j) {
            std::uint32_t row_sum = 0;
            for (long i = 0; i < columns; ++i) {
                row_sum += blocked(i, j) ? 1u : 0u;
                const std::size_t at = static_cast<std::size_t>(j + 1) * stride + i + 1;
                sums[at] = sums[at - stride] + row_sum;
            }
        }
    }
    // Blocked cells in columns [i0, i1] and rows [j0, j1]; 0 for an empty range.
    std::uint32_t blocked_in(long i0, long j0, long i1, long j1) const {
        if (i0 > i1 || j0 > j1) return 0;
        const auto stride = static_cast<std::size_t>(columns + 1);
        const auto at = [stride](long i, long j) {
            return static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(i);
        };
        return sums[at(i1 + 1, j1 + 1)] - sums[at(i0, j1 + 1)] - sums[at(i1 + 1, j0)] +
               sums[at(i0, j0)];
    }
};

Grid read_grid(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("read_grid: cannot open " + path);
    Grid grid;
    std::string word;
    in >> word >> grid.columns >> grid.rows;
    if (!in || word != "grid") throw std::runtime_error("read_grid: no grid line in " + path);
    grid.cells.assign(static_cast<std::size_t>(grid.columns * grid.rows), 0);
    for (long r = 0; r < grid.rows; ++r) {
        std::string line;
        in >> line;
        if (static_cast<long>(line.size()) != grid.columns)
            throw std::runtime_error("read_grid: short row");
        const long j = grid.rows - 1 - r;
        for (long i = 0; i < grid.columns; ++i)
            grid.cells[static_cast<std::size_t>(j * grid.columns + i)] = line[i] == '1';
    }
    grid.sum_up();
    return grid;
}

std::pair<long, long> touched(double low, double high, long count) {
    low = std::clamp(low, -1.0, static_cast<double>(count) + 1.0);
    high = std::clamp(high, -1.0, static_cast<double>(count) + 1.0);
    return {std::max(static_cast<long>(std::ceil(low)) - 1, 0L),
            std::min(static_cast<long>(std::floor(high)), count - 1)};
}

bool point_free(const Grid& grid, double x, double y) {
    if (!(x >= 0 && y >= 0 && x <= grid.columns && y <= grid.rows)) return false;
    const auto [i0, i1] = touched(x - kSlack, x + kSlack, grid.columns);
    const auto [j0, j1] = touched(y - kSlack, y + kSlack, grid.rows);
    for (long j = j0; j <= j1; ++j)
        for (long i = i0; i <= i1; ++i)
            if (grid.blocked(i, j)) return false;
    return true;
}

bool segment_free(const Grid& grid, double ax, double ay, double bx, double by) {
    if (!(std::min(ax, bx) >= 0 && std::min(ay, by) >= 0 && std::max(ax, bx) <= grid.columns &&
          std::max(ay, by) <= grid.rows))
        return false;
    {
        const double box_slack = 4.0 * kSlack;
        const auto [i0, i1] =
            touched(std::min(ax, bx) - box_slack, std::max(ax, bx) + box_slack, grid.columns);
        const auto [j0, j1] =
            touched(std::min(ay, by) - box_slack, std::max(ay, by) + box_slack, grid.rows);
        if (grid.blocked_in(i0, j0, i1, j1) == 0) return true;
    }
    const double a[2] = {ax, ay};
    const double d[2] = {bx - ax, by - ay};
    const int major = std::fabs(d[0]) >= std::fabs(d[1]) ? 0 : 1;
    const int minor = 1 - major;
    const long major_count = major == 0 ? grid.columns : grid.rows;
    const long minor_count = major == 0 ? grid.rows : grid.columns;
    const double slope = d[major] != 0.0 ? d[minor] / d[major] : 0.0;
    const double low = std::min(a[major], a[major] + d[major]);
    const double high = std::max(a[major], a[major] + d[major]);
    const double slack = 2.0 * kSlack;
    const auto [k0, k1] = touched(low - slack, high + slack, major_count);
    const bool forward = d[major] >= 0.0;
    const bool minor_forward = d[minor] >= 0.0;
    for (long step = 0; step <= k1 - k0; ++step) {
        const long k = forward ? k0 + step : k1 - step;
        const double from = std::clamp(static_cast<double>(k) - slack, low, high);
        const double to = std::clamp(static_cast<double>(k + 1) + slack, low, high);
        const double m0 = a[minor] + (from - a[major]) * slope;
        const double m1 = a[minor] + (to - a[major]) * slope;
        const auto [l0, l1] =
            touched(std::min(m0, m1) - slack, std::max(m0, m1) + slack, minor_count);
        for (long inner = 0; inner <= l1 - l0; ++inner) {
            const long l = minor_forward ? l0 + inner : l1 - inner;
            if (major == 0 ? grid.blocked(k, l) : grid.blocked(l, k)) return false;
        }
    }
    return true;
}

class GridValidityChecker : public ob::StateValidityChecker {
  public:
    GridValidityChecker(const ob::SpaceInformationPtr& si, const Grid& grid)
        : ob::StateValidityChecker(si), grid_(grid) {}
    bool isValid(const ob::State* state) const override {
        const double* v = values(state);
        return point_free(grid_, v[0], v[1]);
    }

  private:
    const Grid& grid_;
};

class GridMotionValidator : public ob::MotionValidator {
  public:
    GridMotionValidator(const ob::SpaceInformationPtr& si, const Grid& grid)
        : ob::MotionValidator(si), grid_(grid) {}
    bool checkMotion(const ob::State* s1, const ob::State* s2) const override {
        const double* a = values(s1);
        const double* b = values(s2);
        const bool free = segment_free(grid_, a[0], a[1], b[0], b[1]);
        if (!free)
            ++invalid_;
        else
            ++valid_;
        return free;
    }
    // PRM never asks where a motion first turns invalid; a planner that does gets the start.
    bool checkMotion(const ob::State* s1, const ob::State* s2,
                     std::pair<ob::State*, double>& last_valid) const override {
        const bool free = checkMotion(s1, s2);
        if (!free) {
            if (last_valid.first != nullptr) si_->copyState(last_valid.first, s1);
            last_valid.second = 0.0;
        }
        return free;
    }

  private:
    const Grid& grid_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "check") {
        const Grid grid = read_grid(argv[1]);
        return bench_common::answer_segments([&grid](double ax, double ay, double bx, double by) {
            return segment_free(grid, ax, ay, bx, by);
        });
    }
    if (argc != 5) {
        std::cerr << "usage: grid_bench GRID_FILE NODES K SEED | grid_bench GRID_FILE check\n";
        return 2;
    }
    const Grid grid = read_grid(argv[1]);
    const unsigned long nodes = std::stoul(argv[2]);
    const auto k = static_cast<unsigned int>(std::stoul(argv[3]));
    bench_common::seed_and_log(argv[4], ompl::msg::LOG_WARN);
    const auto [si, motions] = bench_common::plane<GridValidityChecker, GridMotionValidator>(
        grid, 0.0, static_cast<double>(grid.columns), 0.0, static_cast<double>(grid.rows));
    return bench_common::grow_prm_and_report(si, nodes, k);
}
