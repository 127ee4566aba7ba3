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

// Turns at a vertex smaller than this (as a cross product of unit edges) count as none.
constexpr double kStraightTurn = 1e-12;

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
                const std::size_t pick = std::uniform_int_distribution<std::size_t>(
                    0, corners_.size() - 1)(engine);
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

std::vector<Eigen::Vector2d> polygon_corners(
    const std::vector<Eigen::Matrix<double, Eigen::Dynamic, 2>>& rings) {
    std::vector<Eigen::Vector2d> corners;
    for (const auto& ring : rings) {
        const Eigen::Index n = ring.rows();
        for (Eigen::Index i = 0; i < n; ++i) {
            const Eigen::Vector2d here = ring.row(i).transpose();
            const Eigen::Vector2d before = here - ring.row((i + n - 1) % n).transpose();
            const Eigen::Vector2d after = ring.row((i + 1) % n).transpose() - here;
            if (before.norm() == 0.0 || after.norm() == 0.0) continue;
            const double turn = before.normalized().x() * after.normalized().y() -
                                before.normalized().y() * after.normalized().x();
            if (std::abs(turn) > kStraightTurn) corners.push_back(here);
        }
    }
    return corners;
}

std::vector<Eigen::Vector2d> grid_corners(const std::vector<std::uint8_t>& blocked, int rows,
                                          int columns, const Eigen::Vector2d& origin,
                                          double cell_size) {
    if (rows < 0 || columns < 0 ||
        blocked.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)) {
        throw std::invalid_argument("grid_corners: " + std::to_string(blocked.size()) +
                                    " flags for a grid of " + std::to_string(rows) + " x " +
                                    std::to_string(columns) + " cells");
    }
    if (!(std::isfinite(cell_size) && cell_size > 0.0)) {
        throw std::invalid_argument("grid_corners: cell_size must be positive and finite, not " +
                                    std::to_string(cell_size));
    }
    const auto at = [&](int r, int c) -> bool {
        if (r < 0 || c < 0 || r >= rows || c >= columns) return true;
        return blocked[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                       static_cast<std::size_t>(c)] != 0;
    };
    std::vector<Eigen::Vector2d> corners;
    // Corner (r, c) is shared by cells (r-1, c-1), (r-1, c), (r, c-1) and (r, c).
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            const bool a = at(r - 1, c - 1);
            const bool b = at(r - 1, c);
            const bool d = at(r, c - 1);
            const bool e = at(r, c);
            const int count = a + b + d + e;
            const bool straight = count == 2 && (a == b || a == d);
            if (count == 0 || count == 4 || straight) continue;
            corners.emplace_back(origin.x() + c * cell_size, origin.y() + r * cell_size);
        }
    }
    return corners;
}
