/*
 * Draws a batch of uniform states, checks them all in one call and passes on only the valid ones,
 * in the order drawn.
 */
#include <memory>

#include "planners/sampler.hpp"
#include "planners/sampling_support.hpp"

namespace {

class UniformSampler final : public Sampler {
  public:
    // Rejected draws are not replaced, so the result may be below attempts, even 0.
    std::size_t sample(const PlanningSpace& space, Engine& engine, std::size_t attempts,
                       std::vector<double>& out) const override {
        const int dimension = space.states.dimension();
        const std::size_t width = static_cast<std::size_t>(dimension);
        std::vector<double> drawn(attempts * width);
        // Drawing finishes before checking starts, so validity results cannot affect how the
        // engine advances. With width 3, state 2 starts at drawn[6].
        for (std::size_t a = 0; a < attempts; ++a) {
            space.states.sample_uniform(engine, drawn.data() + a * width);
        }
        std::vector<std::uint8_t> valid(attempts, 0);
        if (attempts > 0) space.validity.valid_states(drawn.data(), attempts, valid.data());
        std::size_t kept = 0;
        for (std::size_t a = 0; a < attempts; ++a) {
            if (!valid[a]) continue;
            sampling::append_row(drawn, a, dimension, out);
            ++kept;
        }
        return kept;
    }

    std::string name() const override { return "uniform"; }
};

}  // namespace

std::unique_ptr<Sampler> make_uniform_sampler() { return std::make_unique<UniformSampler>(); }
