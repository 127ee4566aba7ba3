#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>

// The exact lexicographic order of states that keys a roadmap's nodes. Coefficients are
// compared as doubles without tolerance, so -0.0 and +0.0 are one coefficient, and a proper
// prefix orders before the longer state: two states are one key exactly when they have the
// same length and equal coefficients. A NaN coefficient is neither below nor above anything,
// so the walk moves past it; that is why roadmaps store no state holding NaN.
struct StateOrdering {
    // The same order for two states of `size` coefficients each, read in place.
    static bool before(const double* a, const double* b, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (a[i] < b[i]) return true;
            if (a[i] > b[i]) return false;
        }
        return false;
    }

    bool operator()(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const {
        const Eigen::Index common = std::min(a.size(), b.size());
        for (Eigen::Index i = 0; i < common; ++i) {
            if (a[i] < b[i]) return true;
            if (a[i] > b[i]) return false;
        }
        return a.size() < b.size();
    }
};
