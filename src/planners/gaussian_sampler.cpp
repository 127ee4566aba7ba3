/*
 * Finds states near obstacles by drawing pairs and keeping the valid end when the other is not,
 * alongside the plain attempts whose first state is valid. The first ends arrive already checked
 * with the draws, the second ends are checked here in one call, and the kept states are appended
 * in attempt order.
 */
#include <cstdint>
#include <memory>

#include "planners/sampler.hpp"
#include "planners/sampling_support.hpp"

namespace {

class GaussianSampler final : public Sampler {
  public:
    GaussianSampler(double scale, double uniform_share) : scale_(scale), share_(uniform_share) {
        sampling::check_parameters("gaussian sampler", scale, uniform_share);
    }

    std::size_t sample(const PlanningSpace& space, Engine& engine, std::size_t attempts,
                       std::vector<double>& out) const override {
        const int dimension = space.states.dimension();
        const std::size_t width = static_cast<std::size_t>(dimension);
        const sampling::PairedDraws draws =
            sampling::draw_pairs(space, engine, attempts, scale_, share_);
        const auto& [first, second, plain, second_inside, first_valid] = draws;
        std::vector<std::size_t> asked;
        for (std::size_t a = 0; a < attempts; ++a) {
            // Asked whatever the first end's answer, since either end may be the one kept.
            if (!plain[a] && second_inside[a]) asked.push_back(a);
        }
        const std::vector<std::uint8_t> asked_valid =
            sampling::check_rows(space.validity, second, asked, dimension);
        // Second ends out of bounds are never asked and stay 0, so a valid first end beside one is
        // kept.
        std::vector<std::uint8_t> second_valid(attempts, 0);
        for (std::size_t r = 0; r < asked.size(); ++r) second_valid[asked[r]] = asked_valid[r];

        // Exactly one end valid: that end lies near an obstacle (or the world's edge).
        std::vector<double> kept;
        // A pair with both ends valid or both invalid gives nothing, so an attempt adds at most
        // one row.
        for (std::size_t a = 0; a < attempts; ++a) {
            if (plain[a]) {
                if (first_valid[a]) sampling::append_row(first, a, dimension, kept);
            } else if (first_valid[a] && !second_valid[a]) {
                sampling::append_row(first, a, dimension, kept);
            } else if (!first_valid[a] && second_valid[a]) {
                sampling::append_row(second, a, dimension, kept);
            }
        }
        out.insert(out.end(), kept.begin(), kept.end());
        // Counts only this call's rows, not what `out` held before.
        return kept.size() / width;
    }

    std::string name() const override { return "gaussian"; }

  private:
    const double scale_;
    const double share_;
};

}  // namespace

std::unique_ptr<Sampler> make_gaussian_sampler(double scale, double uniform_share) {
    return std::make_unique<GaussianSampler>(scale, uniform_share);
}
