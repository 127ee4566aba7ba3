#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Hashing and equality that agree with StateOrdering on states without NaN: equal length and
// equal coefficients as doubles, so -0.0 and +0.0 hash alike. Lets lookups by state take one
// probe instead of a walk down an ordered tree of states.
struct StateHash {
    std::size_t operator()(const Eigen::VectorXd& state) const {
        std::uint64_t seed = static_cast<std::uint64_t>(state.size());
        for (Eigen::Index i = 0; i < state.size(); ++i) {
            const double coefficient = state[i] == 0.0 ? 0.0 : state[i];
            std::uint64_t bits = 0;
            std::memcpy(&bits, &coefficient, sizeof bits);
            // Multiply-rotate mixing: cheap, and spreads nearby doubles over all buckets.
            seed = (seed ^ bits) * 0x9e3779b97f4a7c15ULL;
            seed ^= seed >> 32;
        }
        return static_cast<std::size_t>(seed);
    }
};

struct StateEqual {
    bool operator()(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const {
        return a.size() == b.size() && (a.array() == b.array()).all();
    }
};
