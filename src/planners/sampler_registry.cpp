/*
 * Maps sampler names to the factories that build them, and turns an unknown name into an error
 * listing the valid ones.
 */
#include <stdexcept>
#include <utility>

#include "planners/sampler.hpp"

std::vector<std::string> sampler_names() { return {"uniform", "bridge", "gaussian", "corners"}; }

std::unique_ptr<Sampler> make_sampler(const std::string& name, std::vector<Eigen::Vector2d> corners,
                                      std::optional<double> corner_deviation) {
    if (name == "uniform") return make_uniform_sampler();
    if (name == "bridge") return make_bridge_sampler();
    if (name == "gaussian") return make_gaussian_sampler();
    // The scale and share defaults are spelled out only to reach the deviation, the last
    // parameter.
    if (name == "corners")
        return make_corner_sampler(std::move(corners), NearbyScale::kDefault,
                                   UniformShare::kDefault, corner_deviation);
    // The list comes from sampler_names, so that function and the branches above must change
    // together.
    std::string names;
    for (const std::string& known : sampler_names()) names += (names.empty() ? "" : ", ") + known;
    throw std::invalid_argument("make_sampler: no sampler called '" + name + "'; known: " + names);
}
