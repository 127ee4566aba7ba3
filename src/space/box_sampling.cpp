/*
 * Maps one canonical draw linearly onto the range from low to high.
 */
#include "space/box_sampling.hpp"

double random_uniform(std::mt19937& engine, const double low, const double high) {
    const double canonical = std::generate_canonical<double, 53>(engine);
    return canonical * (high - low) + low;
}
