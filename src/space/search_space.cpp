#include "space/search_space.hpp"

#include <stdexcept>

SearchSpace::SearchSpace(int dimension) : dimension_(dimension) {
    // The dimension becomes a matrix column count in the planners, so it cannot be negative.
    if (dimension < 0) {
        throw std::invalid_argument("SearchSpace: dimension must not be negative");
    }
}

Eigen::MatrixXd SearchSpace::sample_free_space(int) const { return Eigen::MatrixXd::Zero(1, 1); }

Eigen::MatrixXd SearchSpace::sample_free_space(int n, const Checkpoint&) const {
    return sample_free_space(n);
}

bool SearchSpace::valid_transition(const Eigen::VectorXd&, const Eigen::VectorXd&) const {
    return true;
}

double SearchSpace::transition_cost(const Eigen::VectorXd&, const Eigen::VectorXd&) const {
    return 0.0;
}
