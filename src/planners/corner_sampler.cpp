#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>

#include "planners/sampler.hpp"
#include "planners/sampling_support.hpp"

namespace {

class CornerSampler final : public Sampler {
  public:
    CornerSampler(std::vector<Eigen::Vector2d> corners, double scale, double uniform_share)
        : corners_(std::move(corners)), scale_(scale), share_(uniform_share) {
        sampling::check_parameters("corner sampler", scale, uniform_share);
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
        const double deviation =
            scale_ * std::max(bounds[0].high - bounds[0].low, bounds[1].high - bounds[1].low);
        std::vector<double> drawn(attempts * width);
        std::vector<std::size_t> asked;
        for (std::size_t a = 0; a < attempts; ++a) {
            const bool plain = sampling::uniform_attempt(engine, share_) || corners_.empty();
            double* const state = drawn.data() + a * width;
            space.states.sample_uniform(engine, state);
            if (!plain) {
                const std::size_t pick =
                    std::uniform_int_distribution<std::size_t>(0, corners_.size() - 1)(engine);
                std::normal_distribution<double> offset(0.0, deviation);
                state[0] = corners_[pick].x() + offset(engine);
                state[1] = corners_[pick].y() + offset(engine);
                space.states.normalise(state);
            }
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
    const std::vector<Eigen::Vector2d> corners_;
    const double scale_;
    const double share_;
};

}  // namespace

std::unique_ptr<Sampler> make_corner_sampler(std::vector<Eigen::Vector2d> corners, double scale,
                                             double uniform_share) {
    return std::make_unique<CornerSampler>(std::move(corners), scale, uniform_share);
}
