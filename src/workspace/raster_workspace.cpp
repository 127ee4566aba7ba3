#include "workspace/raster_workspace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__) && !defined(__FMA__)
#include <emmintrin.h>
#define TESSAROID_SLABS_SSE2 1
#endif

// Marks the small helpers a segment's walk calls once or twice per slab: left to itself, the
// compiler may call them out of line, which costs more than their work.
#if defined(__GNUC__)
#define TESSAROID_INLINED inline __attribute__((always_inline))
#define TESSAROID_LAMBDA_INLINED __attribute__((always_inline))
#else
#define TESSAROID_INLINED inline
#define TESSAROID_LAMBDA_INLINED
#endif

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The farthest a point of a cell can lie from its centre, plus the farthest a point of a blocked
// cell can lie from that cell's centre: what a centre-to-centre distance may overstate.
constexpr double kCellSpread = 1.4142135623730951;
// Relative and absolute room above a stored centre distance: it is rounded down to a float, so
// the exact distance may exceed it by a float's step.
constexpr double kDistanceMargin = 1e-6;
// The label of a cell in which the disc has no room (components are numbered from 0).
constexpr std::int32_t kNoRoom = -1;
// The label of a cell that may hold the disc but was not reached yet.
constexpr std::int32_t kUnlabelled = -2;

// floor(value), for values clamped first to a range an index can hold (the map plus a cell
// either side), so that far-off coordinates never overflow the conversion. Worked out from the
// truncation, which is exact on that range: without instructions the build may not assume,
// std::floor is a call into the maths library, and a segment's walk asks once per slab.
TESSAROID_INLINED std::int64_t floor_index(double value, std::int64_t count) {
    const double clamped = std::clamp(value, -1.0, static_cast<double>(count) + 1.0);
    const auto truncated = static_cast<std::int64_t>(clamped);
    return static_cast<double>(truncated) > clamped ? truncated - 1 : truncated;
}
// ceil(value), clamped likewise.
TESSAROID_INLINED std::int64_t ceil_index(double value, std::int64_t count) {
    const double clamped = std::clamp(value, -1.0, static_cast<double>(count) + 1.0);
    const auto truncated = static_cast<std::int64_t>(clamped);
    return static_cast<double>(truncated) < clamped ? truncated + 1 : truncated;
}

// The closed range of cells [first, last] whose closed boxes [k, k + 1] meet [low, high], clipped
// to the `count` cells of the map; empty (first > last) when none does.
TESSAROID_INLINED std::pair<std::int64_t, std::int64_t> touched(double low, double high,
                                                                std::int64_t count) {
    const std::int64_t first = std::max<std::int64_t>(ceil_index(low, count) - 1, 0);
    const std::int64_t last = std::min<std::int64_t>(floor_index(high, count), count - 1);
    return {first, last};
}

// Squared distance from `p` to the segment from `a` to `b`.
double squared_to_segment(const Eigen::Vector2d& p, const Eigen::Vector2d& a,
                          const Eigen::Vector2d& b) {
    const Eigen::Vector2d d = b - a;
    const double length2 = d.squaredNorm();
    double t = length2 > 0.0 ? (p - a).dot(d) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (a + t * d - p).squaredNorm();
}

// Squared distance from `p` to the closed box [low, low + 1] on both axes.
double squared_to_cell(const Eigen::Vector2d& p, const Eigen::Vector2d& low) {
    const double dx = std::max({low.x() - p.x(), 0.0, p.x() - (low.x() + 1.0)});
    const double dy = std::max({low.y() - p.y(), 0.0, p.y() - (low.y() + 1.0)});
    return dx * dx + dy * dy;
}

// One pass of the exact squared distance transform along a line of `n` values (lower envelope
// of parabolas), from `f` into `d`; `v` and `z` are scratch of n and n + 1.
void transform_line(const double* f, double* d, std::int64_t n, std::int64_t* v, double* z) {
    std::int64_t k = -1;
    for (std::int64_t q = 0; q < n; ++q) {
        if (f[q] == kInfinity) continue;
        const double fq = f[q] + static_cast<double>(q * q);
        while (k >= 0) {
            const std::int64_t p = v[k];
            const double s =
                (fq - (f[p] + static_cast<double>(p * p))) / (2.0 * static_cast<double>(q - p));
            if (s > z[k]) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = k == 0 ? -kInfinity
                      : (fq - (f[v[k - 1]] + static_cast<double>(v[k - 1] * v[k - 1]))) /
                            (2.0 * static_cast<double>(q - v[k - 1]));
        z[k + 1] = kInfinity;
    }
    if (k < 0) {
        std::fill(d, d + n, kInfinity);
        return;
    }
    std::int64_t j = 0;
    for (std::int64_t q = 0; q < n; ++q) {
        while (z[j + 1] < static_cast<double>(q)) ++j;
        const double offset = static_cast<double>(q - v[j]);
        d[q] = offset * offset + f[v[j]];
    }
}

}  // namespace

RasterWorkspace::RasterWorkspace(std::vector<std::uint8_t> blocked, const std::int64_t columns,
                                 const std::int64_t rows, const double resolution,
                                 const Eigen::Vector2d& origin)
    : columns_(columns),
      rows_(rows),
      resolution_(resolution),
      inverse_resolution_(1.0 / resolution),
      origin_(origin) {
    if (columns < 1 || rows < 1 || columns > kMaxSide || rows > kMaxSide ||
        columns * rows > kMaxCells) {
        throw std::invalid_argument("RasterWorkspace: " + std::to_string(columns) + " x " +
                                    std::to_string(rows) +
                                    " cells is empty or more than the most allowed");
    }
    if (blocked.size() != static_cast<std::size_t>(columns * rows)) {
        throw std::invalid_argument("RasterWorkspace: " + std::to_string(blocked.size()) +
                                    " cell flags for " + std::to_string(columns) + " x " +
                                    std::to_string(rows) + " cells");
    }
    if (!(std::isfinite(resolution) && resolution > 0.0)) {
        throw std::invalid_argument(
            "RasterWorkspace: the resolution must be finite and positive, "
            "not " +
            std::to_string(resolution));
    }
    if (!origin.allFinite()) {
        throw std::invalid_argument("RasterWorkspace: the origin must be finite");
    }
    high_ = origin_ +
            resolution_ * Eigen::Vector2d(static_cast<double>(columns), static_cast<double>(rows));
    if (!high_.allFinite() || !std::isfinite(inverse_resolution_)) {
        throw std::invalid_argument("RasterWorkspace: the map's far corner is not finite");
    }
    // Rounding in the conversion to cell units grows with the coordinates converted.
    const double magnitude = static_cast<double>(std::max(columns, rows)) +
                             origin.cwiseAbs().maxCoeff() * inverse_resolution_;
    slack_ = std::max(kEdgeSlack, kRelativeSlack * magnitude);
    cells_ = std::move(blocked);
    const std::size_t stride = static_cast<std::size_t>(columns_ + 1);
    sums_.assign(stride * static_cast<std::size_t>(rows_ + 1), 0);
    for (std::int64_t j = 0; j < rows_; ++j) {
        std::uint32_t row_sum = 0;
        for (std::int64_t i = 0; i < columns_; ++i) {
            row_sum += cells_[static_cast<std::size_t>(j * columns_ + i)] != 0 ? 1u : 0u;
            const std::size_t at =
                static_cast<std::size_t>(j + 1) * stride + static_cast<std::size_t>(i + 1);
            sums_[at] = sums_[at - stride] + row_sum;
        }
    }
    row_words_ = (columns_ + 63) / 64;
    column_words_ = (rows_ + 63) / 64;
    row_bits_.assign(static_cast<std::size_t>(rows_ * row_words_), 0);
    column_bits_.assign(static_cast<std::size_t>(columns_ * column_words_), 0);
    for (std::int64_t j = 0; j < rows_; ++j) {
        for (std::int64_t i = 0; i < columns_; ++i) {
            if (cells_[static_cast<std::size_t>(j * columns_ + i)] == 0) continue;
            row_bits_[static_cast<std::size_t>(j * row_words_ + i / 64)] |= std::uint64_t{1}
                                                                            << (i % 64);
            column_bits_[static_cast<std::size_t>(i * column_words_ + j / 64)] |= std::uint64_t{1}
                                                                                  << (j % 64);
        }
    }
}

std::uint32_t RasterWorkspace::blocked_in(const std::int64_t i0, const std::int64_t j0,
                                          const std::int64_t i1, const std::int64_t j1) const {
    if (i0 > i1 || j0 > j1) return 0;
    const std::size_t stride = static_cast<std::size_t>(columns_ + 1);
    const auto at = [stride](std::int64_t i, std::int64_t j) {
        return static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(i);
    };
    return sums_[at(i1 + 1, j1 + 1)] - sums_[at(i0, j1 + 1)] - sums_[at(i1 + 1, j0)] +
           sums_[at(i0, j0)];
}

bool RasterWorkspace::point_free(const Eigen::Vector2d& point) const {
    const Eigen::Vector2d u = to_cells(point);
    if (!u.allFinite()) return false;
    const double width = static_cast<double>(columns_);
    const double height = static_cast<double>(rows_);
    if (u.x() < 0.0 || u.y() < 0.0 || u.x() > width || u.y() > height) return false;
    const auto [i0, i1] = touched(u.x() - slack_, u.x() + slack_, columns_);
    const auto [j0, j1] = touched(u.y() - slack_, u.y() + slack_, rows_);
    for (std::int64_t j = j0; j <= j1; ++j) {
        for (std::int64_t i = i0; i <= i1; ++i) {
            if (blocked(i, j)) return false;
        }
    }
    return true;
}

namespace {

// Calls `visit(column, row)` for every cell whose closed box the segment from `a` to `b` (cell
// units, both inside the map) touches, widened by `slack`, in order along the segment; stops at
// the first call that returns false and returns false then. Walks the slabs of the axis the
// segment runs further along, so the other coordinate, interpolated with a slope of at most 1,
// keeps the rounding of its inputs.
template <typename Visit>
bool walk_cells(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const std::int64_t columns,
                const std::int64_t rows, const double slack, Visit visit) {
    const Eigen::Vector2d d = b - a;
    const int major = std::abs(d.x()) >= std::abs(d.y()) ? 0 : 1;
    const int minor = 1 - major;
    const std::int64_t major_count = major == 0 ? columns : rows;
    const std::int64_t minor_count = major == 0 ? rows : columns;
    const double slope = d[major] != 0.0 ? d[minor] / d[major] : 0.0;
    const double low = std::min(a[major], b[major]);
    const double high = std::max(a[major], b[major]);
    const auto [k0, k1] = touched(low - slack, high + slack, major_count);
    const bool forward = d[major] >= 0.0;
    const bool minor_forward = d[minor] >= 0.0;
    for (std::int64_t step = 0; step <= k1 - k0; ++step) {
        const std::int64_t k = forward ? k0 + step : k1 - step;
        // The part of the segment within `slack` of the slab, not only inside it: a segment
        // running just below a slab's edge touches that slab's cells all along.
        const double from = std::clamp(static_cast<double>(k) - slack, low, high);
        const double to = std::clamp(static_cast<double>(k + 1) + slack, low, high);
        const double m0 = a[minor] + (from - a[major]) * slope;
        const double m1 = a[minor] + (to - a[major]) * slope;
        const auto [l0, l1] =
            touched(std::min(m0, m1) - slack, std::max(m0, m1) + slack, minor_count);
        for (std::int64_t inner = 0; inner <= l1 - l0; ++inner) {
            const std::int64_t l = minor_forward ? l0 + inner : l1 - inner;
            const bool going_on = major == 0 ? visit(k, l) : visit(l, k);
            if (!going_on) return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Whether any of bits first .. last of a bit line (a row of cells or a column) is set.
TESSAROID_INLINED bool any_blocked(const std::uint64_t* line, const std::int64_t first,
                                   const std::int64_t last) {
    const std::int64_t first_word = first / 64;
    const std::int64_t last_word = last / 64;
    const std::uint64_t from_first = ~std::uint64_t{0} << (first % 64);
    const std::uint64_t to_last = ~std::uint64_t{0} >> (63 - last % 64);
    if (first_word == last_word) return (line[first_word] & from_first & to_last) != 0;
    if ((line[first_word] & from_first) != 0) return true;
    for (std::int64_t w = first_word + 1; w < last_word; ++w) {
        if (line[w] != 0) return true;
    }
    return (line[last_word] & to_last) != 0;
}

}  // namespace

TESSAROID_INLINED bool RasterWorkspace::deep_in_blocked(const Eigen::Vector2d& point,
                                                        const double margin) const {
    // Truncation is floor here: the point lies in the map, at coordinates of 0 or more.
    // Worked out without branches (which of the three points a segment check asks is deep in a
    // blocked cell is a coin toss to the branch predictor); a point off the map reads the bit
    // of cell (0, 0) and drops it.
    const auto i = static_cast<std::int64_t>(point.x());
    const auto j = static_cast<std::int64_t>(point.y());
    const bool in_map = (i < columns_) & (j < rows_);
    // Exact: a coordinate minus its integer part loses nothing.
    const double x = point.x() - static_cast<double>(i);
    const double y = point.y() - static_cast<double>(j);
    const bool deep = (x > margin) & (x < 1.0 - margin) & (y > margin) & (y < 1.0 - margin);
    const std::int64_t column = in_map ? i : 0;
    const std::int64_t row = in_map ? j : 0;
    const bool blocked =
        ((row_bits_[static_cast<std::size_t>(row * row_words_ + column / 64)] >> (column % 64)) &
         1) != 0;
    return in_map & deep & blocked;
}

TESSAROID_INLINED bool RasterWorkspace::slabs_free(const Eigen::Vector2d& a,
                                                   const Eigen::Vector2d& b) const {
    // walk_cells' slabs, each worked out by the same operations in the same order (so to the
    // same bits), its cells then read from one bit line instead of one by one. The order of the
    // slabs is walk_cells' too; within a slab, order changes nothing.
    const double slack = 2.0 * slack_;
    const Eigen::Vector2d d = b - a;
    const bool along_x = std::abs(d.x()) >= std::abs(d.y());
    const int major = along_x ? 0 : 1;
    const int minor = 1 - major;
    const std::int64_t major_count = along_x ? columns_ : rows_;
    const std::int64_t minor_count = along_x ? rows_ : columns_;
    const double slope = d[major] != 0.0 ? d[minor] / d[major] : 0.0;
    const double low = std::min(a[major], b[major]);
    const double high = std::max(a[major], b[major]);
    const double a_major = a[major];
    const double a_minor = a[minor];
    const auto [k0, k1] = touched(low - slack, high + slack, major_count);
    // A slab along x is a column of cells, read from the column lines; one along y, a row.
    const std::uint64_t* const lines = along_x ? column_bits_.data() : row_bits_.data();
    const std::int64_t words = along_x ? column_words_ : row_words_;
#if defined(TESSAROID_SLABS_SSE2)
    // The same operations on the slab's two ends at once, lane 0 its start and lane 1 its end:
    // each lane's operations are the scalar ones below, in the same order, so they give the
    // same bits (there is no fused multiply-add to contract them into). Minima and maxima of
    // equal values may differ in the sign of a zero, which no later step can tell.
    const __m128d widen = _mm_set_pd(slack, -slack);
    const __m128d low_v = _mm_set1_pd(low);
    const __m128d high_v = _mm_set1_pd(high);
    const __m128d a_major_v = _mm_set1_pd(a_major);
    const __m128d a_minor_v = _mm_set1_pd(a_minor);
    const __m128d slope_v = _mm_set1_pd(slope);
    // touched's clamp of its bounds, to a range that truncation to 32 bits holds.
    const __m128d index_low = _mm_set1_pd(-1.0);
    const __m128d index_high = _mm_set1_pd(static_cast<double>(minor_count) + 1.0);
    auto slab_blocked = [&](std::int64_t k) TESSAROID_LAMBDA_INLINED {
        const __m128d ends = _mm_set_pd(static_cast<double>(k + 1), static_cast<double>(k));
        const __m128d from_to = _mm_min_pd(_mm_max_pd(_mm_add_pd(ends, widen), low_v), high_v);
        const __m128d m =
            _mm_add_pd(a_minor_v, _mm_mul_pd(_mm_sub_pd(from_to, a_major_v), slope_v));
        const __m128d swapped = _mm_shuffle_pd(m, m, 1);
        const __m128d bounds =
            _mm_add_pd(_mm_unpacklo_pd(_mm_min_pd(m, swapped), _mm_max_pd(m, swapped)), widen);
        const __m128d clamped = _mm_min_pd(_mm_max_pd(bounds, index_low), index_high);
        const __m128i truncated = _mm_cvttpd_epi32(clamped);
        const __m128d back = _mm_cvtepi32_pd(truncated);
        // ceil of lane 0 and floor of lane 1 from their truncations, as ceil_index and
        // floor_index work them out.
        const int up = _mm_movemask_pd(_mm_cmplt_pd(back, clamped)) & 1;
        const int down = (_mm_movemask_pd(_mm_cmpgt_pd(back, clamped)) >> 1) & 1;
        const std::int64_t l0 = std::max<std::int64_t>(_mm_cvtsi128_si32(truncated) + up - 1, 0);
        const std::int64_t l1 = std::min<std::int64_t>(
            _mm_cvtsi128_si32(_mm_shuffle_epi32(truncated, 1)) - down, minor_count - 1);
        return l0 <= l1 && any_blocked(lines + k * words, l0, l1);
    };
#else
    auto slab_blocked = [&](std::int64_t k) {
        const double from = std::clamp(static_cast<double>(k) - slack, low, high);
        const double to = std::clamp(static_cast<double>(k + 1) + slack, low, high);
        const double m0 = a_minor + (from - a_major) * slope;
        const double m1 = a_minor + (to - a_major) * slope;
        const auto [l0, l1] =
            touched(std::min(m0, m1) - slack, std::max(m0, m1) + slack, minor_count);
        return l0 <= l1 && any_blocked(lines + k * words, l0, l1);
    };
#endif
    // From both ends in turn towards the middle: the answer is whether any slab holds a blocked
    // cell, whatever the order, and a motion that fails mostly does so near one of its ends (a
    // waypoint's corner), the middle being settled by the deep points already.
    std::int64_t first = k0;
    std::int64_t last = k1;
    while (first <= last) {
        if (slab_blocked(first)) return false;
        if (++first > last) break;
        if (slab_blocked(last)) return false;
        --last;
    }
    return true;
}

TESSAROID_INLINED bool RasterWorkspace::segment_free_cells(const Eigen::Vector2d& a,
                                                           const Eigen::Vector2d& b) const {
    // A point of the segment deep inside a blocked cell decides at once, as the walk would: the
    // cell holds a point of the segment up to the rounding of the point, far below the margin,
    // and the walk visits every cell the segment touches. Most motions that fail cross a wall
    // in their middle half.
    const double margin = 4.0 * slack_;
    const Eigen::Vector2d middle = 0.5 * (a + b);
    if (deep_in_blocked(middle, margin) | deep_in_blocked(0.5 * (a + middle), margin) |
        deep_in_blocked(0.5 * (middle + b), margin)) {
        return false;
    }
    // Every cell the walk can visit lies in the segment's box widened by its slack (and then
    // some, for the rounding of the interpolation): an empty box clears the segment.
    const double box_slack = 4.0 * slack_;
    const auto [i0, i1] =
        touched(std::min(a.x(), b.x()) - box_slack, std::max(a.x(), b.x()) + box_slack, columns_);
    const auto [j0, j1] =
        touched(std::min(a.y(), b.y()) - box_slack, std::max(a.y(), b.y()) + box_slack, rows_);
    if (blocked_in(i0, j0, i1, j1) == 0) return true;
    return slabs_free(a, b);
}

bool RasterWorkspace::segment_free_by_walk(const Eigen::Vector2d& a,
                                           const Eigen::Vector2d& b) const {
    const Eigen::Vector2d ua = to_cells(a);
    const Eigen::Vector2d ub = to_cells(b);
    if (!ua.allFinite() || !ub.allFinite()) return false;
    if (!box_in_map(ua.cwiseMin(ub), ua.cwiseMax(ub))) return false;
    // Twice the slack of a point: every point of the segment, even rounded, finds no blocked
    // cell that the walk did not look at.
    return walk_cells(ua, ub, columns_, rows_, 2.0 * slack_,
                      [this](std::int64_t i, std::int64_t j) { return !blocked(i, j); });
}

std::size_t RasterWorkspace::segments_free_prefix(const double* starts, const double* ends,
                                                  const std::size_t n,
                                                  const std::size_t width) const {
    for (std::size_t m = 0; m < n; ++m) {
        // capsule_free at radius 0, step for step.
        const Eigen::Vector2d ua = to_cells({starts[m * width], starts[m * width + 1]});
        const Eigen::Vector2d ub = to_cells({ends[m * width], ends[m * width + 1]});
        if (!ua.allFinite() || !ub.allFinite()) return m;
        if (!box_in_map(ua.cwiseMin(ub), ua.cwiseMax(ub)) || !segment_free_cells(ua, ub)) {
            return m;
        }
    }
    return n;
}

bool RasterWorkspace::capsule_free(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                   const double radius) const {
    if (!(radius >= 0.0) || !std::isfinite(radius)) return false;
    const Eigen::Vector2d ua = to_cells(a);
    const Eigen::Vector2d ub = to_cells(b);
    if (!ua.allFinite() || !ub.allFinite()) return false;
    const double r = radius * inverse_resolution_;
    const Eigen::Vector2d lo = ua.cwiseMin(ub).array() - r;
    const Eigen::Vector2d hi = ua.cwiseMax(ub).array() + r;
    if (!box_in_map(lo, hi)) return false;
    if (!segment_free_cells(ua, ub)) return false;
    if (radius == 0.0) return true;
    // Cells whose centres lie far enough from every blocked centre clear their part of the
    // segment outright.
    const double needed = r + kCellSpread + slack_;
    const bool clear_everywhere = walk_cells(
        ua, ub, columns_, rows_, 2.0 * slack_, [this, needed](std::int64_t i, std::int64_t j) {
            return static_cast<double>(centre_distance(i, j)) > needed;
        });
    return clear_everywhere || capsule_free_exact(ua, ub, r);
}

bool RasterWorkspace::capsule_free_exact(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                         const double radius) const {
    const double reach = radius + slack_;
    const double reach2 = reach * reach;
    const Eigen::Vector2d d = b - a;
    const auto [j0, j1] =
        touched(std::min(a.y(), b.y()) - reach, std::max(a.y(), b.y()) + reach, rows_);
    for (std::int64_t j = j0; j <= j1; ++j) {
        // The part of the segment within `reach` of row j's slab, by its parameter range.
        const double y_low = static_cast<double>(j) - reach;
        const double y_high = static_cast<double>(j + 1) + reach;
        double t0 = 0.0;
        double t1 = 1.0;
        if (d.y() != 0.0) {
            const double s0 = (y_low - a.y()) / d.y();
            const double s1 = (y_high - a.y()) / d.y();
            t0 = std::max(t0, std::min(s0, s1));
            t1 = std::min(t1, std::max(s0, s1));
            // Rounding in the clip may cut a sliver: widen by a step the slack covers.
            t0 = std::max(0.0, t0 - slack_);
            t1 = std::min(1.0, t1 + slack_);
            if (t0 > t1) continue;
        }
        const double x_a = a.x() + t0 * d.x();
        const double x_b = a.x() + t1 * d.x();
        const auto [i0, i1] = touched(std::min(x_a, x_b) - reach - slack_,
                                      std::max(x_a, x_b) + reach + slack_, columns_);
        for (std::int64_t i = i0; i <= i1; ++i) {
            if (!blocked(i, j)) continue;
            const Eigen::Vector2d corner(static_cast<double>(i), static_cast<double>(j));
            // The segment misses the cell (checked before), so the nearest points are an end of
            // the segment or a corner of the cell.
            double best = std::min(squared_to_cell(a, corner), squared_to_cell(b, corner));
            for (const auto& offset : {Eigen::Vector2d(0, 0), Eigen::Vector2d(1, 0),
                                       Eigen::Vector2d(0, 1), Eigen::Vector2d(1, 1)}) {
                best = std::min(best, squared_to_segment(corner + offset, a, b));
            }
            if (best <= reach2) return false;
        }
    }
    return true;
}

bool RasterWorkspace::interior_free(const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring) const {
    const Eigen::Index n = ring.rows();
    if (n < 3) return true;
    std::vector<Eigen::Vector2d> points;
    points.reserve(static_cast<std::size_t>(n));
    double y_low = kInfinity;
    double y_high = -kInfinity;
    for (Eigen::Index v = 0; v < n; ++v) {
        points.push_back(to_cells(Eigen::Vector2d(ring(v, 0), ring(v, 1))));
        if (!points.back().allFinite()) return false;
        y_low = std::min(y_low, points.back().y());
        y_high = std::max(y_high, points.back().y());
    }
    const auto [j0, j1] = touched(y_low, y_high, rows_);
    std::vector<double> crossings;
    for (std::int64_t j = j0; j <= j1; ++j) {
        const double y = static_cast<double>(j) + 0.5;
        crossings.clear();
        for (std::size_t v = 0; v < points.size(); ++v) {
            const Eigen::Vector2d& p = points[v];
            const Eigen::Vector2d& q = points[(v + 1) % points.size()];
            if ((p.y() <= y) == (q.y() <= y)) continue;
            crossings.push_back(p.x() + (y - p.y()) * (q.x() - p.x()) / (q.y() - p.y()));
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t c = 0; c + 1 < crossings.size(); c += 2) {
            const std::int64_t first =
                std::max<std::int64_t>(ceil_index(crossings[c] - 0.5, columns_), 0);
            const std::int64_t last =
                std::min<std::int64_t>(floor_index(crossings[c + 1] - 0.5, columns_), columns_ - 1);
            for (std::int64_t i = first; i <= last; ++i) {
                if (blocked(i, j)) return false;
            }
        }
    }
    return true;
}

double RasterWorkspace::clearance(const Eigen::Vector2d& point, const double cap) const {
    if (!point_free(point)) return 0.0;
    const Eigen::Vector2d u = to_cells(point);
    const std::int64_t i = std::clamp<std::int64_t>(floor_index(u.x(), columns_), 0, columns_ - 1);
    const std::int64_t j = std::clamp<std::int64_t>(floor_index(u.y(), rows_), 0, rows_ - 1);
    const double border = std::min(
        {u.x(), u.y(), static_cast<double>(columns_) - u.x(), static_cast<double>(rows_) - u.y()});
    const double cells =
        std::min(static_cast<double>(centre_distance(i, j)) - kCellSpread, border) - slack_;
    return std::min(std::max(cells, 0.0) * resolution_, cap);
}

bool RasterWorkspace::separated(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                const double radius) const {
    if (!(radius >= 0.0) || !std::isfinite(radius)) return false;
    const Eigen::Vector2d ua = to_cells(a);
    const Eigen::Vector2d ub = to_cells(b);
    if (!ua.allFinite() || !ub.allFinite()) return false;
    const double r = radius * inverse_resolution_;
    const std::lock_guard<std::mutex> lock(labels_mutex_);
    if (labelled_radius_ != r) {
        labelled_radius_ = -1.0;  // labels half made by a call that threw are never read
        label_components(r);
        labelled_radius_ = r;
    }
    const std::vector<std::int32_t> from = components_near(ua);
    const std::vector<std::int32_t> to = components_near(ub);
    // An endpoint with no room around it is not a state this check can speak for.
    if (from.empty() || to.empty()) return false;
    for (const std::int32_t component : from) {
        if (std::find(to.begin(), to.end(), component) != to.end()) return false;
    }
    return true;
}

void RasterWorkspace::label_components(const double radius) const {
    const std::size_t count = cells_.size();
    labels_.assign(count, kNoRoom);
    for (std::int64_t j = 0; j < rows_; ++j) {
        for (std::int64_t i = 0; i < columns_; ++i) {
            if (blocked(i, j)) continue;
            // The blocked cell whose centre lies (dx, dy) cells from this one's is at most |dx|
            // away across and |dy| along from any point of this cell, so within the centres'
            // distance of all of them: at or below the radius, no position in the cell is free.
            const double farthest =
                static_cast<double>(centre_distance(i, j)) * (1.0 + kDistanceMargin) +
                kDistanceMargin;
            const bool room = radius == 0.0 || farthest > radius;
            if (room) labels_[static_cast<std::size_t>(j * columns_ + i)] = kUnlabelled;
        }
    }
    std::int32_t next = 0;
    std::vector<std::size_t> pending;
    const auto columns = static_cast<std::size_t>(columns_);
    for (std::size_t seed = 0; seed < count; ++seed) {
        if (labels_[seed] != kUnlabelled) continue;
        labels_[seed] = next;
        pending.push_back(seed);
        while (!pending.empty()) {
            const std::size_t cell = pending.back();
            pending.pop_back();
            const std::size_t column = cell % columns;
            auto reach = [&](std::size_t other) {
                if (labels_[other] != kUnlabelled) return;
                labels_[other] = next;
                pending.push_back(other);
            };
            if (column > 0) reach(cell - 1);
            if (column + 1 < columns) reach(cell + 1);
            if (cell >= columns) reach(cell - columns);
            if (cell + columns < count) reach(cell + columns);
        }
        ++next;
    }
}

std::vector<std::int32_t> RasterWorkspace::components_near(const Eigen::Vector2d& point) const {
    const double reach = 2.0 * slack_;
    const auto [i0, i1] = touched(point.x() - reach, point.x() + reach, columns_);
    const auto [j0, j1] = touched(point.y() - reach, point.y() + reach, rows_);
    std::vector<std::int32_t> found;
    for (std::int64_t j = j0; j <= j1; ++j) {
        for (std::int64_t i = i0; i <= i1; ++i) {
            const std::int32_t label = labels_[static_cast<std::size_t>(j * columns_ + i)];
            if (label >= 0) found.push_back(label);
        }
    }
    return found;
}

float RasterWorkspace::centre_distance(const std::int64_t column, const std::int64_t row) const {
    std::call_once(distances_built_, [this] { build_distances(); });
    return distances_[static_cast<std::size_t>(row * columns_ + column)];
}

void RasterWorkspace::build_distances() const {
    const std::int64_t longest = std::max(columns_, rows_);
    std::vector<double> squared(cells_.size());
    std::vector<double> line(static_cast<std::size_t>(longest));
    std::vector<double> result(static_cast<std::size_t>(longest));
    std::vector<std::int64_t> v(static_cast<std::size_t>(longest));
    std::vector<double> z(static_cast<std::size_t>(longest) + 1);
    for (std::size_t c = 0; c < cells_.size(); ++c) squared[c] = cells_[c] != 0 ? 0.0 : kInfinity;
    // Down each column, then along each row: the separable exact transform.
    for (std::int64_t i = 0; i < columns_; ++i) {
        for (std::int64_t j = 0; j < rows_; ++j) {
            line[static_cast<std::size_t>(j)] = squared[static_cast<std::size_t>(j * columns_ + i)];
        }
        transform_line(line.data(), result.data(), rows_, v.data(), z.data());
        for (std::int64_t j = 0; j < rows_; ++j) {
            squared[static_cast<std::size_t>(j * columns_ + i)] =
                result[static_cast<std::size_t>(j)];
        }
    }
    for (std::int64_t j = 0; j < rows_; ++j) {
        double* row = squared.data() + j * columns_;
        std::copy(row, row + columns_, line.begin());
        transform_line(line.data(), row, columns_, v.data(), z.data());
    }
    distances_.resize(cells_.size());
    for (std::size_t c = 0; c < cells_.size(); ++c) {
        const double exact = std::sqrt(squared[c]);
        float stored = static_cast<float>(exact);
        // Rounded down, so the distance is never overstated.
        if (static_cast<double>(stored) > exact) stored = std::nextafter(stored, 0.0f);
        distances_[c] = stored;
    }
}
