#include "planners/nearest_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Fewest queries per thread for which a batch's searches are shared among threads.
constexpr std::size_t kMinQueriesPerThread = 256;
// Nodes per cell of the planar grid when it is full: a query then reads a handful of cells
// around it, each a short list.
constexpr int kGridNodesPerCell = 4;
// The fewest nodes a planar grid is laid out for.
constexpr int kGridFirstCapacity = 256;
// The most cells of a planar grid.
constexpr double kGridMostCells = 1 << 22;
// Nodes up to which a planar search reads every node instead of the grid's rings: a robot's
// first rounds hold tens of nodes, fewer than the cells the rings would visit to find k.
constexpr int kScanAllNodes = 128;
// A planar grid's margin, relative to the magnitudes of its coordinates: far above the rounding
// of a difference of coordinates, far below a cell's side.
constexpr double kGridMargin = 1e-9;

// Whether (a, a_id) comes before (b, b_id) under the tie rule.
bool nearer(double a, std::int32_t a_id, double b, std::int32_t b_id) {
    return a < b || (a == b && a_id < b_id);
}

}  // namespace

NearestIndex::NearestIndex(const StateSpace& space, const Roadmap& roadmap,
                           const Checkpoint& checkpoint)
    : space_(space), roadmap_(roadmap), shared_(space.embedding_is_identity()) {
    if (roadmap.n_states() > 0 && roadmap.state_size() != space.dimension()) {
        throw std::invalid_argument("NearestIndex: the roadmap holds states of length " +
                                    std::to_string(roadmap.state_size()) + ", the space's have " +
                                    std::to_string(space.dimension()));
    }
    scratch_.query.resize(1, space.embedding_dimension());
    if (shared_ && space.dimension() == 2) {
        const CoordinateBounds& x = space.bounds()[0];
        const CoordinateBounds& y = space.bounds()[1];
        const double area = (x.high - x.low) * (y.high - y.low);
        planar_ = std::isfinite(x.low) && std::isfinite(y.low) && std::isfinite(area) &&
                  x.high > x.low && y.high > y.low && area > 0.0;
    }
    if (shared_ || roadmap.n_states() == 0) {
        indexed_ = shared_ ? roadmap.n_states() : 0;
        return;
    }
    // A balanced tree over what is there already; later nodes are appended.
    RowMajorMatrixXd embedded(roadmap.n_states(), space.embedding_dimension());
    for (int i = 0; i < roadmap.n_states(); ++i) {
        space.embed(roadmap.state_data(i), embedded.row(i).data());
    }
    own_ = kdTree(embedded, checkpoint);
    indexed_ = roadmap.n_states();
}

void NearestIndex::sync() {
    if (shared_) {
        const int before = indexed_;
        indexed_ = roadmap_.n_states();
        if (!grid_ready_) return;
        if (indexed_ > grid_.capacity) {
            lay_out_grid();
            return;
        }
        for (int id = before; id < indexed_; ++id) link_in_grid(id);
        return;
    }
    Eigen::VectorXd embedded(space_.embedding_dimension());
    for (; indexed_ < roadmap_.n_states(); ++indexed_) {
        space_.embed(roadmap_.state_data(indexed_), embedded.data());
        own_.append_state(embedded);
    }
}

void NearestIndex::prepare_batches() {
    if (!planar_ || grid_ready_) return;
    lay_out_grid();
    grid_ready_ = true;
}

void NearestIndex::k_nearest(const double* state, int k, std::vector<Neighbor>& out) const {
    if (k < 1)
        throw std::invalid_argument("k_nearest: k must be at least 1, not " + std::to_string(k));
    out.clear();
    if (indexed_ == 0) return;
    scratch_.query.resize(1, space_.embedding_dimension());
    space_.embed(state, scratch_.query.data());
    k_nearest_of_query(k, scratch_, out);
}

void NearestIndex::k_nearest_of_query(int k, Scratch& scratch, std::vector<Neighbor>& out) const {
    // Asks for one answer more than wanted and widens the search while the last wanted and
    // the first unwanted answer tie, so that every state sharing the k-th distance is seen
    // before the tie rule picks among them.
    int asked = k >= indexed_ ? indexed_ : k + 1;  // k + 1 may not fit an int
    for (;;) {
        scratch.ids.resize(1, asked);
        scratch.squared.resize(1, asked);
        tree().k_nearest_batch(scratch.query, asked, scratch.ids, scratch.squared);
        const bool all = asked == indexed_;
        if (all || asked <= k || scratch.squared(0, asked - 1) > scratch.squared(0, k - 1)) break;
        asked = static_cast<int>(std::min<std::int64_t>(2 * std::int64_t{asked}, indexed_));
    }
    scratch.found.clear();
    for (int m = 0; m < asked; ++m) {
        scratch.found.push_back(
            {static_cast<std::int32_t>(scratch.ids(0, m)), scratch.squared(0, m)});
    }
    keep_nearest(scratch.found, k, out);
}

void NearestIndex::keep_nearest(std::vector<Neighbor>& found, int k, std::vector<Neighbor>& out) {
    // The tie rule: by distance, then by node id.
    std::sort(found.begin(), found.end(), [](const Neighbor& a, const Neighbor& b) {
        return a.squared_distance < b.squared_distance ||
               (a.squared_distance == b.squared_distance && a.id < b.id);
    });
    const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(k), found.size());
    out.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept));
}

void NearestIndex::k_nearest_embedded(const double* embedded, std::size_t n, int k, int workers,
                                      std::vector<std::vector<Neighbor>>& out) const {
    if (k < 1) {
        throw std::invalid_argument("k_nearest_embedded: k must be at least 1, not " +
                                    std::to_string(k));
    }
    if (workers < 1) {
        throw std::invalid_argument("k_nearest_embedded: workers must be at least 1, not " +
                                    std::to_string(workers));
    }
    out.resize(n);
    // A thread is started per call: below a few hundred queries each, starting it costs more
    // than the searches it takes over.
    const auto useful = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(workers), n / kMinQueriesPerThread));
    Scratch scratch;
    answer_embedded(embedded, n, k, std::max(1, useful), scratch, out.data());
}

void NearestIndex::k_nearest_embedded(const double* embedded, std::size_t n, int k,
                                      std::vector<Neighbor>* out) const {
    if (k < 1) {
        throw std::invalid_argument("k_nearest_embedded: k must be at least 1, not " +
                                    std::to_string(k));
    }
    Scratch scratch;
    answer_embedded(embedded, n, k, 1, scratch, out);
}

void NearestIndex::answer_embedded(const double* embedded, std::size_t n, int k, int workers,
                                   Scratch& scratch, std::vector<Neighbor>* out) const {
    for (std::size_t i = 0; i < n; ++i) out[i].clear();
    if (indexed_ == 0 || n == 0) return;
    const int width = space_.embedding_dimension();
    if (grid_ready_) {
        bool finite = true;
        for (std::size_t i = 0; i < 2 * n && finite; ++i) finite = std::isfinite(embedded[i]);
        if (finite) {
            for (std::size_t i = 0; i < n; ++i) grid_k_nearest(&embedded[2 * i], k, out[i]);
            return;
        }
    }
    const Eigen::Map<const RowMajorMatrixXd> queries(embedded, static_cast<Eigen::Index>(n), width);
    // One search for all, with the one answer more that shows a tie at the k-th place; a
    // query that has one is answered again on its own, widening as k_nearest does.
    const int asked = k >= indexed_ ? indexed_ : k + 1;
    scratch.ids.resize(static_cast<Eigen::Index>(n), asked);
    scratch.squared.resize(static_cast<Eigen::Index>(n), asked);
    const RowMajorMatrixXi64& ids = scratch.ids;
    const RowMajorMatrixXd& squared = scratch.squared;
    tree().k_nearest_batch(queries, asked, scratch.ids, scratch.squared, workers);
    for (std::size_t i = 0; i < n; ++i) {
        const auto row = static_cast<Eigen::Index>(i);
        const bool tied =
            asked != indexed_ && asked > k && !(squared(row, asked - 1) > squared(row, k - 1));
        if (tied) {
            // Rare: its own buffers, so the batch's answers stay where they are.
            Scratch alone;
            alone.query = queries.row(row);
            k_nearest_of_query(k, alone, out[i]);
            continue;
        }
        // Answers at distances that strictly grow, up to the first one dropped, are in the tie
        // rule's order already, as nearly all are: they are kept as they come.
        const int kept = std::min(k, asked);
        const int compared = std::min(kept + 1, asked);
        bool increasing = true;
        for (int m = 1; m < compared && increasing; ++m) {
            increasing = squared(row, m - 1) < squared(row, m);
        }
        if (increasing) {
            std::vector<Neighbor>& answer = out[i];
            answer.resize(static_cast<std::size_t>(kept));
            for (int m = 0; m < kept; ++m) {
                answer[static_cast<std::size_t>(m)] = {static_cast<std::int32_t>(ids(row, m)),
                                                       squared(row, m)};
            }
            continue;
        }
        scratch.found.clear();
        for (int m = 0; m < asked; ++m) {
            scratch.found.push_back({static_cast<std::int32_t>(ids(row, m)), squared(row, m)});
        }
        keep_nearest(scratch.found, k, out[i]);
    }
}

std::size_t NearestIndex::PlanarGrid::cell_of(const double* state) const {
    const auto clamped = [](double at, int count) {
        if (!(at > 0.0)) return 0;
        return at >= count - 1 ? count - 1 : static_cast<int>(at);
    };
    // No floor: past the clamp's own tests the value is positive, where truncation is floor,
    // and std::floor may be a call into the maths library.
    const int column = clamped((state[0] - x_low) * inverse, columns);
    const int row = clamped((state[1] - y_low) * inverse, rows);
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
           static_cast<std::size_t>(column);
}

void NearestIndex::lay_out_grid() {
    const CoordinateBounds& x = space_.bounds()[0];
    const CoordinateBounds& y = space_.bounds()[1];
    const double width = x.high - x.low;
    const double height = y.high - y.low;
    grid_.capacity = std::max(kGridFirstCapacity, 2 * std::min(indexed_, (1 << 29)));
    const double cells =
        std::min(kGridMostCells, static_cast<double>(grid_.capacity) / kGridNodesPerCell);
    grid_.x_low = x.low;
    grid_.y_low = y.low;
    grid_.side = std::sqrt(width * height / cells);
    grid_.inverse = 1.0 / grid_.side;
    const auto count = [&](double extent) {
        return static_cast<int>(std::clamp(std::ceil(extent * grid_.inverse), 1.0, cells));
    };
    grid_.columns = count(width);
    grid_.rows = count(height);
    grid_.margin = kGridMargin * (grid_.side + std::abs(x.low) + std::abs(y.low) + width + height);
    grid_.head.assign(
        static_cast<std::size_t>(grid_.columns) * static_cast<std::size_t>(grid_.rows), -1);
    grid_.next.clear();
    for (int id = 0; id < indexed_; ++id) link_in_grid(id);
}

void NearestIndex::link_in_grid(std::int32_t id) {
    std::int32_t& head = grid_.head[grid_.cell_of(roadmap_.state_data(id))];
    grid_.next.push_back(head);
    head = id;
}

void NearestIndex::grid_k_nearest(const double* query, int k, std::vector<Neighbor>& out) const {
    out.clear();
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(k), static_cast<std::size_t>(indexed_));
    const PlanarGrid& g = grid_;
    const auto offer = [&](std::int32_t id) {
        const double* state = roadmap_.state_data(id);
        // The kd-tree's own sum, so that distances are the same bits whichever answers.
        const double dx = query[0] - state[0];
        const double dy = query[1] - state[1];
        const double distance = dx * dx + dy * dy;
        if (out.size() == wanted) {
            if (!nearer(distance, id, out.back().squared_distance, out.back().id)) return;
            out.pop_back();
        }
        out.push_back({id, distance});
        for (std::size_t i = out.size() - 1;
             i > 0 && nearer(distance, id, out[i - 1].squared_distance, out[i - 1].id); --i) {
            std::swap(out[i], out[i - 1]);
        }
    };
    if (indexed_ <= kScanAllNodes) {
        // Every node, then the tie rule's first `wanted` at once: offered one by one, each
        // would shift up to k answers. The rule orders every pair (ids differ), so picking the
        // first `wanted` and then sorting them gives what a partial sort would, in fewer steps.
        for (std::int32_t id = 0; id < indexed_; ++id) {
            const double* state = roadmap_.state_data(id);
            const double dx = query[0] - state[0];
            const double dy = query[1] - state[1];
            out.push_back({id, dx * dx + dy * dy});
        }
        const auto first = [](const Neighbor& a, const Neighbor& b) {
            return nearer(a.squared_distance, a.id, b.squared_distance, b.id);
        };
        const auto kept = out.begin() + static_cast<std::ptrdiff_t>(wanted);
        if (kept != out.end()) std::nth_element(out.begin(), kept, out.end(), first);
        out.erase(kept, out.end());
        std::sort(out.begin(), out.end(), first);
        return;
    }
    // Distances below this cannot be told apart from the sides of cells, whatever the rounding.
    const double margin = g.margin + kGridMargin * (std::abs(query[0]) + std::abs(query[1]));
    // Whether nothing farther than `gap` from the query can still take a place.
    const auto beyond_reach = [&](double gap) {
        const double sure = gap - margin;
        return out.size() == wanted && sure > 0.0 && sure * sure > out.back().squared_distance;
    };
    // The distance from the query to a cell along one axis: border cells reach to infinity.
    const auto axis_gap = [&](double at, double low_side, int cell, int count) {
        const double low = low_side + cell * g.side;
        const double below = cell > 0 ? low - at : 0.0;
        const double above = cell < count - 1 ? at - (low + g.side) : 0.0;
        return std::max({below, above, 0.0});
    };
    const auto visit = [&](int column, int row) {
        const double gx = axis_gap(query[0], g.x_low, column, g.columns);
        const double gy = axis_gap(query[1], g.y_low, row, g.rows);
        if (beyond_reach(std::sqrt(gx * gx + gy * gy))) return;
        const std::size_t cell =
            static_cast<std::size_t>(row) * static_cast<std::size_t>(g.columns) +
            static_cast<std::size_t>(column);
        for (std::int32_t id = g.head[cell]; id >= 0; id = g.next[static_cast<std::size_t>(id)]) {
            offer(id);
        }
    };
    const std::size_t home = g.cell_of(query);
    const int qc = static_cast<int>(home % static_cast<std::size_t>(g.columns));
    const int qr = static_cast<int>(home / static_cast<std::size_t>(g.columns));
    for (int r = 0;; ++r) {
        const int left = qc - r;
        const int right = qc + r;
        const int bottom = qr - r;
        const int top = qr + r;
        if (r > 0) {
            if (left < 0 && right >= g.columns && bottom < 0 && top >= g.rows) return;
            // Every cell of this ring and beyond lies outside the block of the rings before.
            double gap = std::numeric_limits<double>::infinity();
            if (left + 1 > 0) gap = std::min(gap, query[0] - (g.x_low + (left + 1) * g.side));
            if (right - 1 < g.columns - 1) gap = std::min(gap, g.x_low + right * g.side - query[0]);
            if (bottom + 1 > 0) gap = std::min(gap, query[1] - (g.y_low + (bottom + 1) * g.side));
            if (top - 1 < g.rows - 1) gap = std::min(gap, g.y_low + top * g.side - query[1]);
            if (beyond_reach(gap)) return;
        }
        for (int row = std::max(bottom, 0); row <= std::min(top, g.rows - 1); ++row) {
            if (row == bottom || row == top) {
                for (int column = std::max(left, 0); column <= std::min(right, g.columns - 1);
                     ++column) {
                    visit(column, row);
                }
            } else {
                if (left >= 0) visit(left, row);
                if (right < g.columns) visit(right, row);
            }
        }
    }
}
