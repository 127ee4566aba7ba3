#pragma once

#include <Eigen/Dense>

#include "common/checkpoint.hpp"

// The world a planner works in: where free states are, which straight transitions
// between states are allowed, and what they cost. Concrete spaces override the three
// operations; the base answers with permissive defaults so that it can stand alone.
class SearchSpace {
  public:
    // Throws std::invalid_argument when `dimension` is negative.
    explicit SearchSpace(int dimension);
    virtual ~SearchSpace() = default;

    // Length of every state of this space; fixed at construction.
    int dimension() const { return dimension_; }

    // `n` free states, one per row. The base returns a single 1 x 1 sample holding 0.0.
    virtual Eigen::MatrixXd sample_free_space(int n) const;
    // The same samples, for native callers that must stay stoppable: a space whose sampling can
    // take long calls `checkpoint` now and then, and whatever it throws ends the call. The base
    // calls sample_free_space(n) and never the checkpoint; a space that overrides
    // sample_free_space must override this one too, or keep it consistent.
    virtual Eigen::MatrixXd sample_free_space(int n, const Checkpoint& checkpoint) const;
    // Whether the straight transition from `from` to `to` is allowed. The base allows all.
    virtual bool valid_transition(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const;
    // Cost of the transition from `from` to `to`. The base makes every transition free.
    virtual double transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const;

  private:
    int dimension_;
};
