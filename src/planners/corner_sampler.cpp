/*
 * Draws states around given corner points: each attempt starts as a uniform state, and unless it
 * is a plain one its first two coordinates are replaced by a corner plus normal noise. Attempts
 * within bounds are checked for validity together, and the valid ones are appended in attempt
 * order. Corners are taken from a shuffled round that carries over between calls, so the output
 * depends on earlier calls as well as on the engine.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "planners/sampler.hpp"
#include "planners/sampling_support.hpp"

namespace {

class CornerSampler final : public Sampler {
  public:
    CornerSampler(std::vector<Eigen::Vector2d> corners, double scale, double uniform_share,
                  std::optional<double> deviation)
        : corners_(std::move(corners)),
          scale_(scale),
          share_(uniform_share),
          deviation_(deviation) {
        sampling::check_parameters("corner sampler", scale, uniform_share);
        // An absent deviation is accepted and worked out from the scale later; a given one must
        // not be zero, negative, infinite or NaN.
        if (deviation && !(std::isfinite(*deviation) && *deviation > 0.0)) {
            throw std::invalid_argument(
                "corner sampler: the deviation must be positive and finite, not " +
                std::to_string(*deviation));
        }
        for (const Eigen::Vector2d& corner : corners_) {
            if (!corner.allFinite()) {
                throw std::invalid_argument("corner sampler: corners must be finite, not (" +
                                            std::to_string(corner.x()) + ", " +
                                            std::to_string(corner.y()) + ")");
            }
        }
    }

    std::size_t sample(const PlanningSpace& space, Engine& engine, std::size_t attempts,
                       std::vector<double>& out) const override {
        const int dimension = space.states.dimension();
        if (dimension < 2) {
            throw std::invalid_argument(
                "corner sampler: the space needs a planar position in coordinates 0 and 1, but "
                "has dimension " +
                std::to_string(dimension));
        }
        const std::size_t width = static_cast<std::size_t>(dimension);
        const std::vector<CoordinateBounds>& bounds = space.states.bounds();
        // Without a given deviation the noise follows the wider of the two planar extents: bounds
        // 0 to 10 and 0 to 4 with scale 0.05 give 0.5.
        const double deviation = deviation_ ? *deviation_
                                            : scale_ * std::max(bounds[0].high - bounds[0].low,
                                                                bounds[1].high - bounds[1].low);
        std::vector<double> drawn(attempts * width);
        std::vector<std::size_t> asked;
        for (std::size_t a = 0; a < attempts; ++a) {
            // With no corners every attempt is plain, which also keeps next_corner from running on
            // an empty list. The share is asked first, so that call is made with or without
            // corners.
            const bool plain = sampling::uniform_attempt(engine, share_) || corners_.empty();
            double* const state = drawn.data() + a * width;
            // The whole state is drawn even for a corner attempt, because coordinates from 2 on
            // keep their uniform values.
            space.states.sample_uniform(engine, state);
            if (!plain) {
                const std::size_t pick = next_corner(engine);
                // A normal distribution may hold back a spare value between calls; a new one for
                // each attempt carries nothing into the next.
                std::normal_distribution<double> offset(0.0, deviation);
                state[0] = corners_[pick].x() + offset(engine);
                state[1] = corners_[pick].y() + offset(engine);
                space.states.normalise(state);
            }
            // Noise can push a state out of bounds; such an attempt is dropped, not redrawn, so
            // fewer rows than attempts may come back.
            if (sampling::within_bounds(space.states, state)) asked.push_back(a);
        }
        const std::vector<std::uint8_t> valid =
            sampling::check_rows(space.validity, drawn, asked, dimension);
        std::vector<double> kept;
        for (std::size_t r = 0; r < asked.size(); ++r) {
            if (valid[r]) sampling::append_row(drawn, asked[r], dimension, kept);
        }
        out.insert(out.end(), kept.begin(), kept.end());
        return kept.size() / width;
    }

    std::string name() const override { return "corners"; }

  private:
    // The corners come in shuffled rounds, each once a round: drawn independently, a maze's
    // tens of thousands would leave some unvisited until several times their number of draws,
    // and a path that needs them all waits for the last. Only the engine shuffles, so the
    // order is the seed's.
    std::size_t next_corner(Engine& engine) const {
        // Both sides are 0 before the first call, so that call shuffles the first round too.
        if (position_ == order_.size()) {
            order_.resize(corners_.size());
            for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
            // Swaps each place, from the last down, with one at or before it. The list must not be
            // empty, or size() - 1 would wrap round; a single corner needs no swap.
            for (std::size_t i = order_.size() - 1; i > 0; --i) {
                const std::size_t j = std::uniform_int_distribution<std::size_t>(0, i)(engine);
                std::swap(order_[i], order_[j]);
            }
            position_ = 0;
        }
        return order_[position_++];
    }

    // Never changes after construction, so the indices held in order_ stay valid across calls.
    const std::vector<Eigen::Vector2d> corners_;
    const double scale_;
    const double share_;
    const std::optional<double> deviation_;
    // The round under way, and the place in it: the one state a sampler carries from call to
    // call, advanced only by the planner's thread.
    mutable std::vector<std::size_t> order_;
    mutable std::size_t position_ = 0;
};

}  // namespace

std::unique_ptr<Sampler> make_corner_sampler(std::vector<Eigen::Vector2d> corners, double scale,
                                             double uniform_share,
                                             std::optional<double> deviation) {
    return std::make_unique<CornerSampler>(std::move(corners), scale, uniform_share, deviation);
}
