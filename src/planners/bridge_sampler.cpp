/*
 * Finds states in narrow gaps by keeping the midpoint of a pair of states when both ends are
 * blocked, alongside the plain attempts whose first state is valid. Validity is asked in stages,
 * second ends and then midpoints, and each stage asks only about the attempts the one before left
 * open. The results go back to attempt order before they are appended.
 */
#include <cstdint>
#include <memory>

#include "planners/sampler.hpp"
#include "planners/sampling_support.hpp"

namespace {

class BridgeSampler final : public Sampler {
  public:
    BridgeSampler(double scale, double uniform_share) : scale_(scale), share_(uniform_share) {
        sampling::check_parameters("bridge sampler", scale, uniform_share);
    }

    std::size_t sample(const PlanningSpace& space, Engine& engine, std::size_t attempts,
                       std::vector<double>& out) const override {
        const int dimension = space.states.dimension();
        const std::size_t width = static_cast<std::size_t>(dimension);
        const sampling::PairedDraws draws =
            sampling::draw_pairs(space, engine, attempts, scale_, share_);
        const auto& [first, second, plain, second_inside, first_valid] = draws;

        // The second end is asked about only when the first is blocked and it is in bounds.
        std::vector<std::size_t> asked;
        for (std::size_t a = 0; a < attempts; ++a) {
            if (!plain[a] && !first_valid[a] && second_inside[a]) asked.push_back(a);
        }
        const std::vector<std::uint8_t> asked_valid =
            sampling::check_rows(space.validity, second, asked, dimension);
        // A second end out of bounds counts as blocked without a check; those in `asked` stay 0
        // here until their answers are filled in.
        std::vector<std::uint8_t> second_blocked(attempts, 0);
        for (std::size_t a = 0; a < attempts; ++a) {
            second_blocked[a] = !plain[a] && !first_valid[a] && !second_inside[a];
        }
        // Answers follow the order of `asked`: with asked {2, 5} and answers {1, 0}, only attempt
        // 5 is marked blocked.
        for (std::size_t r = 0; r < asked.size(); ++r) second_blocked[asked[r]] = !asked_valid[r];

        // One row per attempt, so the attempt number indexes it directly; rows without a midpoint
        // are never read.
        std::vector<double> middle(attempts * width);
        std::vector<std::size_t> bridges;
        for (std::size_t a = 0; a < attempts; ++a) {
            if (!second_blocked[a]) continue;
            double* const mid = middle.data() + a * width;
            space.states.interpolate(first.data() + a * width, second.data() + a * width, 0.5, mid);
            if (sampling::within_bounds(space.states, mid)) bridges.push_back(a);
        }
        const std::vector<std::uint8_t> middle_valid =
            sampling::check_rows(space.validity, middle, bridges, dimension);

        std::vector<std::uint8_t> keep_middle(attempts, 0);
        for (std::size_t r = 0; r < bridges.size(); ++r) keep_middle[bridges[r]] = middle_valid[r];
        std::vector<double> kept;
        // An attempt gives at most one row, since a plain one never has its second end marked
        // blocked.
        for (std::size_t a = 0; a < attempts; ++a) {
            if (plain[a] && first_valid[a]) sampling::append_row(first, a, dimension, kept);
            if (keep_middle[a]) sampling::append_row(middle, a, dimension, kept);
        }
        out.insert(out.end(), kept.begin(), kept.end());
        return kept.size() / width;
    }

    std::string name() const override { return "bridge"; }

  private:
    const double scale_;
    const double share_;
};

}  // namespace

std::unique_ptr<Sampler> make_bridge_sampler(double scale, double uniform_share) {
    return std::make_unique<BridgeSampler>(scale, uniform_share);
}
