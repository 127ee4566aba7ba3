#include "kdtree/planar_cell_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kdtree/tree_search.hpp"

namespace {

// Up to this many states a query reads them all: fewer than the cells a ring search would
// visit to find its candidates.
constexpr std::size_t kScanAll = 96;
// States per cell when the cells are laid out; twice as many when they are next laid out.
constexpr double kStatesPerCell = 3.0;
// The count grows by this factor between layouts, which keeps the layouts' cost amortised
// constant per state.
constexpr std::size_t kGrowth = 2;
// Slots a cell holds beyond room for its share of that growth; the rest spills.
constexpr std::size_t kSpareSlots = 2;
// The most cells of a grid.
constexpr double kMostCells = 1 << 22;
// Queries farther than this many cell sides outside the cells are left to the kd-tree: the
// rings around a border cell would sweep the whole grid to certify them.
constexpr double kFarCells = 8.0;
// Distance margin relative to the magnitudes of the coordinates involved: far above the
// rounding of a cell index or of a cell's side, far below any cell's side in a sane layout.
constexpr double kMargin = 1e-10;

}  // namespace

PlanarCellGrid::Best::Best(std::size_t wanted) : wanted(wanted) {
    for (std::size_t i = 0; i < wanted; ++i) {
        places[i] = Candidate{std::numeric_limits<double>::infinity(), nullptr};
    }
}

void PlanarCellGrid::Best::admit(double distance, const Entry* entry) {
    // The last candidate drops out; the farther ones move up behind the newcomer, equal ones
    // stay ahead of it.
    std::size_t i = wanted - 1;
    while (i > 0 && places[i - 1].distance > distance) {
        places[i] = places[i - 1];
        --i;
    }
    places[i] = Candidate{distance, entry};
}

void PlanarCellGrid::add(const double* state) {
    const Entry entry{{state[0], state[1]}, count_};
    ++count_;
    if (!usable_) return;
    const double x = entry.xy[0];
    const double y = entry.xy[1];
    if (!std::isfinite(x) || !std::isfinite(y)) {
        disable();
        return;
    }
    if (count_ == 1) {
        x_min_ = x_max_ = x;
        y_min_ = y_max_ = y;
    } else {
        x_min_ = std::min(x_min_, x);
        x_max_ = std::max(x_max_, x);
        y_min_ = std::min(y_min_, y);
        y_max_ = std::max(y_max_, y);
    }
    if (!laid_out_) {
        scanned_.push_back(entry);
        if (scanned_.size() > kScanAll) lay_out();
        return;
    }
    // Into the present cells first: the next layout gathers every state from them.
    place(entry);
    if (static_cast<std::size_t>(count_) > capacity_) lay_out();
}

void PlanarCellGrid::disable() {
    usable_ = false;
    // Nothing is asked of a disabled grid again: its memory goes back.
    std::vector<Entry>().swap(scanned_);
    std::vector<Entry>().swap(slots_);
    std::vector<std::vector<Entry>>().swap(spill_);
    std::vector<Cell>().swap(cells_);
}

std::vector<PlanarCellGrid::Entry> PlanarCellGrid::take_entries() {
    std::vector<Entry> entries;
    if (!laid_out_) {
        entries.swap(scanned_);
        return entries;
    }
    entries.reserve(static_cast<std::size_t>(count_));
    for (std::size_t cell = 0; cell + 1 < cells_.size(); ++cell) {
        const std::uint32_t count = cells_[cell].count;
        const std::uint32_t room = cells_[cell + 1].start - cells_[cell].start;
        const Entry* const first = slots_.data() + cells_[cell].start;
        entries.insert(entries.end(), first, first + std::min(count, room));
        if (count > room) {
            entries.insert(entries.end(), spill_[cell].begin(), spill_[cell].end());
        }
    }
    return entries;
}

void PlanarCellGrid::lay_out() {
    const std::vector<Entry> entries = take_entries();
    const std::size_t n = entries.size();
    capacity_ = kGrowth * n;
    const double width = x_max_ - x_min_;
    const double height = y_max_ - y_min_;
    if (!std::isfinite(width) || !std::isfinite(height)) {
        disable();
        return;
    }
    const double cells = std::clamp(static_cast<double>(n) / kStatesPerCell, 1.0, kMostCells);
    const double area = width * height;
    double side = area > 0.0 ? std::sqrt(area / cells) : std::max(width, height) / cells;
    if (!(side > 0.0)) side = 1.0;  // every state at one point: one cell holds them all
    const auto count = [&](double extent) {
        return static_cast<int>(std::clamp(std::ceil(extent / side), 1.0, cells));
    };
    columns_ = count(width);
    rows_ = count(height);
    // Where a count was capped, the cells widen to still span the box.
    side = std::max({side, width / columns_, height / rows_});
    inverse_ = 1.0 / side;
    if (!std::isfinite(inverse_) || !std::isfinite(side * (columns_ + rows_))) {
        disable();
        return;
    }
    side_ = side;
    x_low_ = x_min_;
    y_low_ = y_min_;
    magnitude_ = std::abs(x_low_) + std::abs(y_low_) + side_ * (columns_ + rows_ + 2);

    const std::size_t cell_count =
        static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
    // One more cell than there are, whose start ends the last one's slots.
    cells_.assign(cell_count + 1, Cell{});
    for (const Entry& entry : entries) ++cells_[cell_of(entry)].count;
    // Each cell gets room for the states it will likely gain before the next layout.
    std::size_t total = 0;
    for (Cell& cell : cells_) {
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            disable();
            return;
        }
        cell.start = static_cast<std::uint32_t>(total);
        total += kGrowth * cell.count + kSpareSlots;
        cell.count = 0;
    }
    slots_.assign(total, Entry{});
    spill_.clear();
    laid_out_ = true;
    for (const Entry& entry : entries) place(entry);
}

std::size_t PlanarCellGrid::cell_of(const Entry& entry) const {
    return static_cast<std::size_t>(row_of(entry.xy[1])) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column_of(entry.xy[0]));
}

int PlanarCellGrid::column_of(double x) const {
    // No floor: past the tests the value is positive, where truncation is floor.
    const double at = (x - x_low_) * inverse_;
    if (!(at > 0.0)) return 0;
    return at >= columns_ - 1 ? columns_ - 1 : static_cast<int>(at);
}

int PlanarCellGrid::row_of(double y) const {
    const double at = (y - y_low_) * inverse_;
    if (!(at > 0.0)) return 0;
    return at >= rows_ - 1 ? rows_ - 1 : static_cast<int>(at);
}

void PlanarCellGrid::place(const Entry& entry) {
    const std::size_t cell = cell_of(entry);
    const std::uint32_t room = cells_[cell + 1].start - cells_[cell].start;
    std::uint32_t& count = cells_[cell].count;
    if (count < room) {
        slots_[cells_[cell].start + count] = entry;
    } else {
        if (spill_.empty()) spill_.resize(cells_.size());
        spill_[cell].push_back(entry);
    }
    ++count;
}

void PlanarCellGrid::offer_cell(const double* query, int column, int row, Best& best) const {
    const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                             static_cast<std::size_t>(column);
    const std::uint32_t start = cells_[cell].start;
    const std::uint32_t room = cells_[cell + 1].start - start;
    const std::uint32_t count = cells_[cell].count;
    const Entry* const entries = slots_.data() + start;
    for (std::uint32_t j = 0; j < std::min(count, room); ++j) {
        best.offer(kdtree_detail::squared_distance<2>(query, entries[j].xy.data(), 2), &entries[j]);
    }
    if (count > room) {
        for (const Entry& entry : spill_[cell]) {
            best.offer(kdtree_detail::squared_distance<2>(query, entry.xy.data(), 2), &entry);
        }
    }
}

void PlanarCellGrid::search_rings(const double* query, Best& best) const {
    const double qx = query[0];
    const double qy = query[1];
    const int home_column = column_of(qx);
    const int home_row = row_of(qy);
    const double margin = kMargin * (magnitude_ + std::abs(qx) + std::abs(qy));
    // States farther than this from the query cannot take a place: the distance of the last
    // place, widened by the margin. Infinite while places are free. Read afresh after each
    // ring; within a ring, a stale (larger) value only visits a cell more.
    double reach = std::numeric_limits<double>::infinity();
    const auto update_reach = [&] { reach = std::sqrt(best.last()) * (1.0 + kMargin) + margin; };
    // How far the query lies from cell `cell` along one axis; border cells reach to infinity.
    const auto axis_gap = [&](double at, double low, int cell, int count) {
        const double lower = cell > 0 ? low + cell * side_ - at : 0.0;
        const double upper = cell < count - 1 ? at - (low + (cell + 1) * side_) : 0.0;
        return std::max({lower, upper, 0.0});
    };
    const auto visit = [&](int column, int row) {
        const double gx = axis_gap(qx, x_low_, column, columns_);
        const double gy = axis_gap(qy, y_low_, row, rows_);
        if (gx * gx + gy * gy > reach * reach) return;
        offer_cell(query, column, row, best);
    };
    for (int r = 0;; ++r) {
        const int left = home_column - r;
        const int right = home_column + r;
        const int bottom = home_row - r;
        const int top = home_row + r;
        for (int row = std::max(bottom, 0); row <= std::min(top, rows_ - 1); ++row) {
            if (row == bottom || row == top) {
                for (int column = std::max(left, 0); column <= std::min(right, columns_ - 1);
                     ++column) {
                    visit(column, row);
                }
            } else {
                if (left >= 0) visit(left, row);
                if (right < columns_) visit(right, row);
            }
        }
        // Every state not yet offered lies in a cell outside this block of rings, so at
        // least as far from the query as the nearest side of the block that has cells beyond.
        double gap = std::numeric_limits<double>::infinity();
        if (left > 0) gap = std::min(gap, qx - (x_low_ + left * side_));
        if (right < columns_ - 1) gap = std::min(gap, x_low_ + (right + 1) * side_ - qx);
        if (bottom > 0) gap = std::min(gap, qy - (y_low_ + bottom * side_));
        if (top < rows_ - 1) gap = std::min(gap, y_low_ + (top + 1) * side_ - qy);
        if (gap == std::numeric_limits<double>::infinity()) return;
        update_reach();
        if (gap > reach) return;
    }
}

bool PlanarCellGrid::k_nearest(const double* query, int k, std::vector<std::int32_t>& ids,
                               std::vector<double>& states) const {
    if (!usable_ || k < 1 || k > kMostNeighbors || count_ == 0) return false;
    const double qx = query[0];
    const double qy = query[1];
    if (!std::isfinite(qx) || !std::isfinite(qy)) return false;
    const auto n = static_cast<std::size_t>(count_);
    Best best(std::min(static_cast<std::size_t>(k) + 1, n));
    if (!laid_out_) {
        for (const Entry& entry : scanned_) {
            best.offer(kdtree_detail::squared_distance<2>(query, entry.xy.data(), 2), &entry);
        }
    } else {
        const double reach = kFarCells * side_;
        if (qx < x_low_ - reach || qx > x_low_ + columns_ * side_ + reach || qy < y_low_ - reach ||
            qy > y_low_ + rows_ * side_ + reach) {
            return false;
        }
        search_rings(query, best);
    }
    // Certain only with every place taken at its own, finite distance.
    if (!std::isfinite(best.last())) return false;
    for (std::size_t i = 1; i < best.wanted; ++i) {
        if (!(best.places[i - 1].distance < best.places[i].distance)) return false;
    }
    const std::size_t answered = std::min(static_cast<std::size_t>(k), n);
    ids.resize(answered);
    states.resize(2 * answered);
    for (std::size_t i = 0; i < answered; ++i) {
        const Entry& entry = *best.places[i].entry;
        ids[i] = entry.id;
        states[2 * i] = entry.xy[0];
        states[2 * i + 1] = entry.xy[1];
    }
    return true;
}
