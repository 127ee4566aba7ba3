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

#include <ompl/base/MotionValidator.h>
#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/StateValidityChecker.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/planners/prm/PRM.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ob = ompl::base;
namespace og = ompl::geometric;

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
        const auto [l0, l1] = touched(std::min(m0, m1) - slack, std::max(m0, m1) + slack,
                                      minor_count);
        for (long inner = 0; inner <= l1 - l0; ++inner) {
            const long l = minor_forward ? l0 + inner : l1 - inner;
            if (major == 0 ? grid.blocked(k, l) : grid.blocked(l, k)) return false;
        }
    }
    return true;
}

const double* values(const ob::State* state) {
    return state->as<ob::RealVectorStateSpace::StateType>()->values;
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
        if (!free) ++invalid_;
        else ++valid_;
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

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "check") {
        const Grid grid = read_grid(argv[1]);
        double ax = 0, ay = 0, bx = 0, by = 0;
        while (std::cin >> ax >> ay >> bx >> by)
            std::cout << (segment_free(grid, ax, ay, bx, by) ? '1' : '0') << '\n';
        return 0;
    }
    if (argc != 5) {
        std::cerr << "usage: grid_bench GRID_FILE NODES K SEED | grid_bench GRID_FILE check\n";
        return 2;
    }
    const Grid grid = read_grid(argv[1]);
    const unsigned long nodes = std::stoul(argv[2]);
    const unsigned int k = static_cast<unsigned int>(std::stoul(argv[3]));
    ompl::RNG::setSeed(static_cast<std::uint_fast32_t>(std::stoul(argv[4])));
    ompl::msg::setLogLevel(ompl::msg::LOG_WARN);

    auto space = std::make_shared<ob::RealVectorStateSpace>(2);
    ob::RealVectorBounds bounds(2);
    bounds.setLow(0, 0.0);
    bounds.setHigh(0, static_cast<double>(grid.columns));
    bounds.setLow(1, 0.0);
    bounds.setHigh(1, static_cast<double>(grid.rows));
    space->setBounds(bounds);
    auto si = std::make_shared<ob::SpaceInformation>(space);
    si->setStateValidityChecker(std::make_shared<GridValidityChecker>(si, grid));
    si->setMotionValidator(std::make_shared<GridMotionValidator>(si, grid));
    si->setup();

    auto planner = std::make_shared<og::PRM>(si);
    planner->setProblemDefinition(std::make_shared<ob::ProblemDefinition>(si));
    planner->setMaxNearestNeighbors(k);
    planner->setup();

    const long before = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    planner->growRoadmap(ob::PlannerTerminationCondition(
        [&planner, nodes] { return planner->milestoneCount() >= nodes; }));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const long after = peak_kib();

    std::printf("{\"seconds\": %.9g, \"nodes\": %lu, \"edges\": %lu, \"peak_kib\": %ld}\n",
                elapsed.count(), planner->milestoneCount(),
                static_cast<unsigned long>(boost::num_edges(planner->getRoadmap())),
                after - before);
    return 0;
}
