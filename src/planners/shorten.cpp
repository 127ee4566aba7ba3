#include "planners/shorten.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cspace/euclidean_space.hpp"

#if defined(__SSE2__) && !defined(__FMA__)
#include <emmintrin.h>
#define TESSAROID_PLANE_SSE2 1
#endif

namespace {

// Waypoints ahead a skip looks at first in the rounds after the first pass.
constexpr std::size_t kLaterSkipWindow = 2;
// A cut of a turn is kept only when it shortens the path by more than this share of its length.
constexpr double kLeastCutGain = 1e-7;

// The metric and interpolation of a plane, worked out here as EuclideanSpace's distance and
// interpolate do (the same operations in the same order, so the same bits), without a call
// through the space for each of the many distances a shortening asks for. Used in place of the
// space when the space is a two-dimensional EuclideanSpace.
struct PlaneMetric {
    double distance(const double* a, const double* b) const {
        const double dx = b[0] - a[0];
        const double dy = b[1] - a[1];
        double sum = 0.0;
        sum += dx * dx;
        sum += dy * dy;
        return std::sqrt(sum);
    }
    void interpolate(const double* a, const double* b, double t, double* out) const {
        if (t <= 0.0) {
            out[0] = a[0];
            out[1] = a[1];
            return;
        }
        if (t >= 1.0) {
            out[0] = b[0];
            out[1] = b[1];
            return;
        }
        out[0] = a[0] + t * (b[0] - a[0]);
        out[1] = a[1] + t * (b[1] - a[1]);
    }
};

// The places a slide tries along the line from `here` to `target`: at fractions 1, 1/2, 1/4, ...
// of the way, `steps` of them, into `candidates` (`width` doubles each), and the length of the
// two motions from `before` through each to `after` into `lengths`.
template <typename Space>
void slide_candidates(const Space& space, const double* before, const double* here,
                      const double* target, const double* after, std::size_t steps,
                      std::size_t width, double* candidates, double* lengths) {
    double fraction = 1.0;
    for (std::size_t s = 0; s < steps; ++s, fraction /= 2) {
        double* candidate = &candidates[s * width];
        space.interpolate(here, target, fraction, candidate);
        lengths[s] = space.distance(before, candidate) + space.distance(candidate, after);
    }
}

#if defined(TESSAROID_PLANE_SSE2)
// The same in the plane, two places at a time: each lane's operations are PlaneMetric's, in the
// same order, so they give the same bits (no fused multiply-add to contract them into); the
// first place, at fraction 1, is the target itself, as PlaneMetric::interpolate gives it.
void slide_candidates(const PlaneMetric&, const double* before, const double* here,
                      const double* target, const double* after, std::size_t steps,
                      std::size_t width, double* candidates, double* lengths) {
    if (steps == 0) return;
    candidates[0] = target[0];
    candidates[1] = target[1];
    const PlaneMetric plane;
    lengths[0] = plane.distance(before, candidates) + plane.distance(candidates, after);
    const __m128d here_x = _mm_set1_pd(here[0]);
    const __m128d here_y = _mm_set1_pd(here[1]);
    const __m128d to_x = _mm_set1_pd(target[0] - here[0]);
    const __m128d to_y = _mm_set1_pd(target[1] - here[1]);
    const __m128d before_x = _mm_set1_pd(before[0]);
    const __m128d before_y = _mm_set1_pd(before[1]);
    const __m128d after_x = _mm_set1_pd(after[0]);
    const __m128d after_y = _mm_set1_pd(after[1]);
    const __m128d quarter = _mm_set1_pd(0.25);
    __m128d fractions = _mm_set_pd(0.25, 0.5);  // steps s and s + 1, from s = 1
    // Powers of two, exact while far from the smallest doubles; the rest one at a time.
    const std::size_t paired = std::min<std::size_t>(steps, 1000);
    std::size_t s = 1;
    for (; s + 1 < paired; s += 2, fractions = _mm_mul_pd(fractions, quarter)) {
        const __m128d x = _mm_add_pd(here_x, _mm_mul_pd(fractions, to_x));
        const __m128d y = _mm_add_pd(here_y, _mm_mul_pd(fractions, to_y));
        const __m128d bx = _mm_sub_pd(x, before_x);
        const __m128d by = _mm_sub_pd(y, before_y);
        const __m128d ax = _mm_sub_pd(after_x, x);
        const __m128d ay = _mm_sub_pd(after_y, y);
        const __m128d to_before = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(bx, bx), _mm_mul_pd(by, by)));
        const __m128d to_after = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(ax, ax), _mm_mul_pd(ay, ay)));
        _mm_storeu_pd(&lengths[s], _mm_add_pd(to_before, to_after));
        _mm_storeu_pd(&candidates[s * width], _mm_unpacklo_pd(x, y));
        _mm_storeu_pd(&candidates[(s + 1) * width], _mm_unpackhi_pd(x, y));
    }
    double fraction = _mm_cvtsd_f64(fractions);  // that of step s
    for (; s < steps; ++s, fraction /= 2) {
        double* candidate = &candidates[s * width];
        plane.interpolate(here, target, fraction, candidate);
        lengths[s] = plane.distance(before, candidate) + plane.distance(candidate, after);
    }
}
#endif

// A path as waypoints of `width` doubles each, row after row.
class Waypoints {
  public:
    Waypoints(const Eigen::MatrixXd& path) : width_(static_cast<std::size_t>(path.cols())) {
        for (Eigen::Index r = 0; r < path.rows(); ++r) {
            for (Eigen::Index c = 0; c < path.cols(); ++c) data_.push_back(path(r, c));
        }
    }
    Waypoints(std::size_t width) : width_(width) {}

    std::size_t size() const { return data_.size() / width_; }
    const double* at(std::size_t i) const { return &data_[i * width_]; }
    double* at(std::size_t i) { return &data_[i * width_]; }
    void push(const double* state) { data_.insert(data_.end(), state, state + width_); }
    bool same(std::size_t i, const double* state) const {
        return std::equal(at(i), at(i) + width_, state);
    }

    Eigen::MatrixXd matrix() const {
        Eigen::MatrixXd path(static_cast<Eigen::Index>(size()), static_cast<Eigen::Index>(width_));
        for (std::size_t r = 0; r < size(); ++r) {
            for (std::size_t c = 0; c < width_; ++c) {
                path(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = at(r)[c];
            }
        }
        return path;
    }

  private:
    std::size_t width_;
    std::vector<double> data_;
};

// Motions asked of the checker in one call. Its buffers only grow, and a motion is copied in
// place: most batches hold two or three motions, asked many thousands of times.
class MotionBatch {
  public:
    MotionBatch(const ValidityChecker& validity, std::size_t width)
        : validity_(validity), width_(width) {}

    void clear() { count_ = 0; }
    void add(const double* a, const double* b) {
        const std::size_t at = count_ * width_;
        if (starts_.size() < at + width_) {
            starts_.resize(2 * (at + width_));
            ends_.resize(2 * (at + width_));
        }
        double* const start = starts_.data() + at;
        double* const end = ends_.data() + at;
        if (width_ == 2) {  // a plane's states, without a call to copy them
            start[0] = a[0];
            start[1] = a[1];
            end[0] = b[0];
            end[1] = b[1];
        } else {
            std::copy(a, a + width_, start);
            std::copy(b, b + width_, end);
        }
        ++count_;
    }
    // Whether every motion added since the last clear is valid; the checker may stop at the
    // first invalid one, so add the likeliest to fail first.
    bool all_valid() const {
        return count_ == 0 ||
               validity_.all_motions_valid(starts_.data(), ends_.data(), count_, width_);
    }
    // Answers every motion added since the last clear.
    const std::vector<std::uint8_t>& check() {
        flags_.assign(count_, 0);
        if (count_ > 0)
            validity_.valid_motions(starts_.data(), ends_.data(), count_, flags_.data());
        return flags_;
    }

  private:
    const ValidityChecker& validity_;
    std::size_t width_;
    std::size_t count_ = 0;
    std::vector<double> starts_;
    std::vector<double> ends_;
    std::vector<std::uint8_t> flags_;
};

template <typename Space>
double length_of(const Space& space, const Waypoints& points) {
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        sum += space.distance(points.at(i), points.at(i + 1));
    }
    return sum;
}

// Drops waypoints equal to the one before, keeping the ends.
Waypoints without_repeats(const Waypoints& points, std::size_t width) {
    Waypoints kept(width);
    kept.push(points.at(0));
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (!kept.same(kept.size() - 1, points.at(i))) kept.push(points.at(i));
    }
    if (kept.size() == 1 && points.size() > 1) kept.push(points.at(points.size() - 1));
    return kept;
}

// Whether the moves must stop: the deadline has passed (never when `stop` is null).
bool stopped(const Termination* stop) { return stop != nullptr && stop->out_of_time(); }

// Joins each waypoint straight to the farthest later one it reaches, looking ahead in windows
// that double while the farthest waypoint of the last window was reached. Once `stop` says so,
// the rest of the path is kept as it is.
Waypoints skip_waypoints(const Waypoints& points, MotionBatch& batch, std::size_t width,
                         std::size_t first_window, const Termination* stop) {
    Waypoints kept(width);
    kept.push(points.at(0));
    const std::size_t last = points.size() - 1;
    std::size_t i = 0;
    while (i < last) {
        if (stopped(stop)) {
            for (std::size_t j = i + 1; j <= last; ++j) kept.push(points.at(j));
            return kept;
        }
        // The next waypoint is always reached: its motion is one of the path's.
        std::size_t reach = i + 1;
        std::size_t from = i + 2;
        std::size_t window = first_window;
        while (from <= last) {
            const std::size_t to = std::min(last, from + window - 1);
            batch.clear();
            for (std::size_t j = from; j <= to; ++j) batch.add(points.at(i), points.at(j));
            const std::vector<std::uint8_t>& valid = batch.check();
            for (std::size_t j = to; j >= from; --j) {
                if (valid[j - from] != 0) {
                    reach = std::max(reach, j);
                    break;
                }
            }
            // Looking farther pays only while the view still reaches the window's end.
            if (reach != to) break;
            from = to + 1;
            window *= 2;
        }
        kept.push(points.at(reach));
        i = reach;
    }
    return kept;
}

// running[i]: the length of the path from its start to waypoint i.
template <typename Space>
std::vector<double> running_lengths(const Space& space, const Waypoints& points) {
    std::vector<double> running(points.size(), 0.0);
    for (std::size_t i = 1; i < points.size(); ++i) {
        running[i] = running[i - 1] + space.distance(points.at(i - 1), points.at(i));
    }
    return running;
}

// Two indices drawn from u and v in [0, 1): the first among 0 .. choices - 1, the second among
// first + 2 .. choices + 1, so that at least one index lies between them. `choices` >= 1.
std::pair<std::size_t, std::size_t> draw_stretch(double u, double v, std::size_t choices) {
    const std::size_t first =
        std::min(static_cast<std::size_t>(u * static_cast<double>(choices)), choices - 1);
    const std::size_t span = choices - first;
    const std::size_t second =
        first + 2 + std::min(static_cast<std::size_t>(v * static_cast<double>(span)), span - 1);
    return {first, second};
}

template <typename Space>
Waypoints random_shortcuts(const Space& space, Waypoints points, MotionBatch& batch, Engine& engine,
                           const ShortenOptions& options, std::size_t width,
                           const Termination* stop) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t tries =
        static_cast<std::size_t>(options.tries_per_segment) * (points.size() - 1);
    std::vector<double> p(width);
    std::vector<double> q(width);
    std::vector<double> running = running_lengths(space, points);
    for (std::size_t attempt = 0; attempt < tries; ++attempt) {
        const std::size_t segments = points.size() - 1;
        // Two segments with at least one between, so that the two new waypoints replace at
        // least two old ones: a shortcut never lengthens the list of waypoints.
        if (segments < 3 || stopped(stop)) break;
        // Drawn every time, so that the sequence of draws does not depend on the path.
        const double u = unit(engine);
        const double v = unit(engine);
        const double ta = unit(engine);
        const double tb = unit(engine);
        const auto [a, b] = draw_stretch(u, v, segments - 2);
        space.interpolate(points.at(a), points.at(a + 1), ta, p.data());
        space.interpolate(points.at(b), points.at(b + 1), tb, q.data());
        const double old = space.distance(p.data(), points.at(a + 1)) +
                           space.distance(points.at(b), q.data()) + running[b] - running[a + 1];
        if (!(space.distance(p.data(), q.data()) < old)) continue;
        // The kept pieces of the two segments are checked too: an interpolated state lies on
        // its motion only up to rounding. The new motion, the one that fails, goes first.
        batch.clear();
        batch.add(p.data(), q.data());
        batch.add(points.at(a), p.data());
        batch.add(q.data(), points.at(b + 1));
        if (!batch.all_valid()) continue;
        Waypoints next(width);
        for (std::size_t i = 0; i <= a; ++i) next.push(points.at(i));
        next.push(p.data());
        next.push(q.data());
        for (std::size_t i = b + 1; i < points.size(); ++i) next.push(points.at(i));
        points = without_repeats(next, width);
        running = running_lengths(space, points);
    }
    return points;
}

// Straightens one coordinate at a time over random stretches of the path (see shorten_path); the
// number of waypoints never changes.
template <typename Space>
Waypoints partial_shortcuts(const Space& space, Waypoints points, MotionBatch& batch,
                            Engine& engine, const ShortenOptions& options, std::size_t width,
                            const Termination* stop) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t tries =
        static_cast<std::size_t>(options.tries_per_segment) * (points.size() - 1);
    std::vector<double> line(width);
    std::vector<double> stretch;
    std::vector<double> running = running_lengths(space, points);
    for (std::size_t attempt = 0; attempt < tries; ++attempt) {
        const std::size_t segments = points.size() - 1;
        if (segments < 2 || stopped(stop)) break;
        // Drawn every time, so that the sequence of draws does not depend on the path.
        const double u = unit(engine);
        const double v = unit(engine);
        const double w = unit(engine);
        // A stretch from waypoint i to waypoint k, with at least one waypoint inside.
        const auto [i, k] = draw_stretch(u, v, segments - 1);
        const std::size_t coordinate =
            std::min(static_cast<std::size_t>(w * static_cast<double>(width)), width - 1);
        const double total = running[k] - running[i];
        if (!(total > 0.0)) continue;
        stretch.assign(points.at(i), points.at(k) + width);
        bool changed = false;
        for (std::size_t m = i + 1; m < k; ++m) {
            space.interpolate(points.at(i), points.at(k), (running[m] - running[i]) / total,
                              line.data());
            double& value = stretch[(m - i) * width + coordinate];
            changed = changed || value != line[coordinate];
            value = line[coordinate];
        }
        if (!changed) continue;
        double shorter = 0.0;
        for (std::size_t m = 0; m < k - i; ++m) {
            shorter += space.distance(&stretch[m * width], &stretch[(m + 1) * width]);
        }
        if (!(shorter < total)) continue;
        batch.clear();
        for (std::size_t m = 0; m < k - i; ++m)
            batch.add(&stretch[m * width], &stretch[(m + 1) * width]);
        if (!batch.all_valid()) continue;
        for (std::size_t m = i + 1; m < k; ++m) {
            std::copy(&stretch[(m - i) * width], &stretch[(m - i + 1) * width], points.at(m));
        }
        running = running_lengths(space, points);
    }
    return without_repeats(points, width);
}

// Whether the motions a -> b and b -> c are both valid, asked in one call; with `c_first`, the
// motion b -> c is asked about first (a checker may stop at the first invalid one).
bool motions_valid(MotionBatch& batch, const double* a, const double* b, const double* c,
                   bool c_first = false) {
    batch.clear();
    if (c_first) batch.add(b, c);
    batch.add(a, b);
    if (!c_first) batch.add(b, c);
    return batch.all_valid();
}

// A fingerprint of a waypoint and its two neighbours, bit for bit: their coordinates' bits mixed
// a word at a time.
std::uint64_t fingerprint(const double* before, const double* here, const double* after,
                          std::size_t width) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    std::uint64_t hash = 1469598103934665603ULL;
    for (const double* row : {before, here, after}) {
        for (std::size_t c = 0; c < width; ++c) {
            std::uint64_t word = 0;
            std::memcpy(&word, &row[c], sizeof word);
            hash = (hash ^ word) * kMultiplier;
            hash ^= hash >> 29;
        }
    }
    return hash;
}

// Slides each waypoint as far as it shortens its two motions. `settled` holds the
// fingerprints of the waypoints that found no better place in the last pass: one whose
// neighbours are still the same would find none again, and is passed over. It is refilled.
template <typename Space>
Waypoints slide(const Space& space, Waypoints points, MotionBatch& batch,
                const ShortenOptions& options, std::size_t width,
                std::unordered_set<std::uint64_t>& settled, const Termination* stop) {
    std::vector<double> between(width);
    std::vector<double> refined(width);
    std::vector<double> trial(width);
    const auto steps = static_cast<std::size_t>(options.move_steps);
    std::vector<double> candidates(3 * steps * width);
    std::vector<double> lengths(3 * steps);
    std::unordered_set<std::uint64_t> still;
    // Per line, the steps that would shorten the two motions (their lengths, their steps):
    // every step is written and kept by counting it or not, without a branch on its length.
    std::vector<double> shorter_lengths(steps);
    std::vector<std::size_t> shorter_steps(steps);
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        if (stopped(stop)) break;
        const double* before = points.at(i - 1);
        const double* after = points.at(i + 1);
        const double* here = points.at(i);
        const std::uint64_t print = fingerprint(before, here, after, width);
        if (settled.count(print) != 0) {
            still.insert(print);
            continue;
        }
        const double to_before = space.distance(before, here);
        const double to_after = space.distance(here, after);
        if (to_before + to_after == 0.0) continue;
        // Where the waypoint would sit on the motion between its neighbours, in proportion.
        space.interpolate(before, after, to_before / (to_before + to_after), between.data());
        const double* targets[3] = {between.data(), before, after};
        // Per line, the steps that would shorten the two motions, farthest first. Along one
        // line the valid places are, but for odd shapes of obstacle, those nearer than some
        // step, so a binary search over the steps finds the farthest valid one in a few checks;
        // every place taken is checked whatever the shape.
        std::size_t best_step = steps;
        std::size_t best_target = 0;
        double best_length = to_before + to_after;
        for (std::size_t t = 0; t < 3; ++t) {
            slide_candidates(space, before, here, targets[t], after, steps, width,
                             &candidates[t * steps * width], &lengths[t * steps]);
        }
        for (std::size_t t = 0; t < 3; ++t) {
            std::size_t count = 0;
            for (std::size_t s = 0; s < steps; ++s) {
                const double length = lengths[t * steps + s];
                shorter_lengths[count] = length;
                shorter_steps[count] = s;
                count += length < best_length ? 1 : 0;
            }
            std::size_t low = 0;
            std::size_t high = count;
            while (low < high) {
                const std::size_t middle = (low + high) / 2;
                const double* candidate = &candidates[(t * steps + shorter_steps[middle]) * width];
                // A waypoint sliding towards one neighbour swings its motion to the other
                // round whatever it hugs: that motion is the likelier to fail, and goes first.
                if (motions_valid(batch, before, candidate, after, t == 1)) {
                    high = middle;
                } else {
                    low = middle + 1;
                }
            }
            if (low < count) {
                best_length = shorter_lengths[low];
                best_step = shorter_steps[low];
                best_target = t;
            }
        }
        const bool moved = best_step < steps;
        if (moved) {
            const double* candidate = &candidates[(best_target * steps + best_step) * width];
            std::copy(candidate, candidate + width, refined.data());
            if (best_step > 0) {
                // The step before, twice as far along the same line, failed or was no shorter:
                // the best place most often lies between the two, and halving the gap a few
                // times gets most of what several rounds of the coarse steps would. A place is
                // taken only when it is valid and shorter still.
                double valid_fraction = std::ldexp(1.0, -static_cast<int>(best_step));
                double failed_fraction = 2.0 * valid_fraction;
                for (int r = 0; r < options.refine_steps; ++r) {
                    const double middle = 0.5 * (valid_fraction + failed_fraction);
                    space.interpolate(here, targets[best_target], middle, trial.data());
                    const double trial_length =
                        space.distance(before, trial.data()) + space.distance(trial.data(), after);
                    if (trial_length < best_length &&
                        motions_valid(batch, before, trial.data(), after, best_target == 1)) {
                        best_length = trial_length;
                        valid_fraction = middle;
                        refined.swap(trial);
                    } else {
                        failed_fraction = middle;
                    }
                }
            }
            std::copy(refined.begin(), refined.end(), points.at(i));
        }
        if (!moved) still.insert(print);
    }
    settled = std::move(still);
    return without_repeats(points, width);
}

// Cuts the turns of the path, once each (see shorten_path), spending at most `budget`
// waypoints; the rest of the path is kept as it is once `stop` says so or the budget is spent.
// A cut of waypoint v between a and b puts p and q at the same distance from v along its two
// motions, at most half of the shorter one, so that the cut of the next waypoint has room on
// the motion they share. The largest valid distance is found as a slide's is: halving from the
// largest, then halving the gap to the failed one.
template <typename Space>
Waypoints cut_corners(const Space& space, const Waypoints& points, MotionBatch& batch,
                      const ShortenOptions& options, std::size_t width, std::size_t& budget,
                      const Termination* stop) {
    Waypoints cut(width);
    cut.push(points.at(0));
    std::vector<double> p(width);
    std::vector<double> q(width);
    std::vector<double> best_p(width);
    std::vector<double> best_q(width);
    const double whole = length_of(space, points);
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const double* here = points.at(i);
        if (budget == 0 || stopped(stop)) {
            cut.push(here);
            continue;
        }
        // The waypoint before is the last one kept: the second of the previous cut, if any.
        const double* before = cut.at(cut.size() - 1);
        const double* after = points.at(i + 1);
        const double to_before = space.distance(before, here);
        const double to_after = space.distance(here, after);
        const double reach = 0.5 * std::min(to_before, to_after);
        const double old_length = to_before + to_after;
        // Cuts that gain less than this are rounding, or a turn that hugs a flat side.
        const double least_gain = kLeastCutGain * whole;
        if (!(reach > 0.0)) {
            cut.push(here);
            continue;
        }
        // The length of the turn cut at distance `d`, its waypoints left in p and q.
        auto place = [&](double d) {
            space.interpolate(here, before, d / to_before, p.data());
            space.interpolate(here, after, d / to_after, q.data());
            return space.distance(before, p.data()) + space.distance(p.data(), q.data()) +
                   space.distance(q.data(), after);
        };
        auto valid = [&] {
            batch.clear();
            batch.add(p.data(), q.data());
            batch.add(before, p.data());
            batch.add(q.data(), after);
            return batch.all_valid();
        };
        double best_length = old_length - least_gain;
        double valid_distance = 0.0;
        double failed_distance = 0.0;
        const auto steps = static_cast<std::size_t>(options.move_steps);
        // Halvings from the largest distance; the first valid one is the farthest.
        double distance = reach;
        for (std::size_t s = 0; s < steps; ++s, distance *= 0.5) {
            const double length = place(distance);
            if (!(length < best_length)) break;  // nearer cuts gain less still
            if (valid()) {
                best_length = length;
                valid_distance = distance;
                best_p.swap(p);
                best_q.swap(q);
                break;
            }
            failed_distance = distance;
        }
        if (valid_distance > 0.0 && failed_distance > 0.0) {
            for (int r = 0; r < options.refine_steps; ++r) {
                const double middle = 0.5 * (valid_distance + failed_distance);
                const double length = place(middle);
                if (length < best_length && valid()) {
                    best_length = length;
                    valid_distance = middle;
                    best_p.swap(p);
                    best_q.swap(q);
                } else {
                    failed_distance = middle;
                }
            }
        }
        if (valid_distance > 0.0) {
            cut.push(best_p.data());
            cut.push(best_q.data());
            --budget;
        } else {
            cut.push(here);
        }
    }
    cut.push(points.at(points.size() - 1));
    return without_repeats(cut, width);
}

}  // namespace

double path_length(const StateSpace& space, const Eigen::MatrixXd& path) {
    return length_of(space, Waypoints(path));
}

namespace {

template <typename Space>
Eigen::MatrixXd shorten_with(const Space& space, const ValidityChecker& validity,
                             const Eigen::MatrixXd& path, Engine& engine,
                             const ShortenOptions& options, const Termination& stop) {
    const auto width = static_cast<std::size_t>(path.cols());
    const auto window = static_cast<std::size_t>(std::max(1, options.skip_window));
    MotionBatch batch(validity, width);
    const Waypoints given(path);
    call_checkpoint(stop.checkpoint);
    // The first skip runs whatever the time: it costs little and gains the most.
    Waypoints points = skip_waypoints(without_repeats(given, width), batch, width, window, nullptr);
    double length = length_of(space, points);
    std::unordered_set<std::uint64_t> settled;
    for (int round = 0; round < options.max_rounds && !stop.out_of_time(); ++round) {
        call_checkpoint(stop.checkpoint);
        points = random_shortcuts(space, points, batch, engine, options, width, &stop);
        if (options.partial_shortcuts && points.size() > 2) {
            points = partial_shortcuts(space, points, batch, engine, options, width, &stop);
        }
        points = slide(space, points, batch, options, width, settled, &stop);
        // After the first pass the moves of a round free few waypoints to skip: a short first
        // look costs a few checks per waypoint where the full window would cost it every time.
        points = skip_waypoints(points, batch, width, std::min(window, kLaterSkipWindow), &stop);
        const double new_length = length_of(space, points);
        const bool small_gain = length - new_length <= options.min_gain * length;
        length = new_length;
        if (small_gain) break;
    }
    std::size_t budget = given.size() > points.size() ? given.size() - points.size() : 0;
    for (int pass = 0; pass < options.corner_passes && budget > 0 && !stop.out_of_time(); ++pass) {
        call_checkpoint(stop.checkpoint);
        points = cut_corners(space, points, batch, options, width, budget, &stop);
    }
    // Every move shortened its own stretch; summing in another order must not let rounding
    // make the whole path longer, or the count of waypoints grow.
    if (length_of(space, points) > length_of(space, given) || points.size() > given.size()) {
        return path;
    }
    return points.matrix();
}

}  // namespace

Eigen::MatrixXd shorten_path(const StateSpace& space, const ValidityChecker& validity,
                             const Eigen::MatrixXd& path, Engine& engine,
                             const ShortenOptions& options, const Termination& stop) {
    if (path.rows() < 3) return path;
    if (path.cols() == 2 && space.dimension() == 2 && typeid(space) == typeid(EuclideanSpace)) {
        return shorten_with(PlaneMetric{}, validity, path, engine, options, stop);
    }
    return shorten_with(space, validity, path, engine, options, stop);
}
