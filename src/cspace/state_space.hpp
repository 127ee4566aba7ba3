#pragma once

#include <cstddef>
#include <random>
#include <vector>

// The seam every planner is written against, in two halves kept apart on purpose: a StateSpace
// knows the shape of the configurations (bounds, metric, interpolation, sampling) and nothing
// about obstacles; a ValidityChecker (cspace/validity.hpp) knows obstacles and bodies and nothing
// about metrics. A robot is one of each; a planner only ever sees a PlanningSpace holding both.
//
// States are flat arrays of `dimension()` doubles. Batched calls take `n` states laid out row
// after row (state i starts at states + i * dimension()) and write into caller buffers.

// The seeded engine every sampler draws from; 64-bit so that both halves of a seed matter.
using Engine = std::mt19937_64;

// One coordinate's range: sampled uniformly in [low, high]. A wrapping coordinate is an angle
// whose range is one full turn, [-pi, pi).
struct CoordinateBounds {
    double low = 0.0;
    double high = 0.0;
    bool wraps = false;
};

class StateSpace {
  public:
    virtual ~StateSpace() = default;

    int dimension() const { return static_cast<int>(bounds_.size()); }
    const std::vector<CoordinateBounds>& bounds() const { return bounds_; }

    // The metric. Must equal the Euclidean distance between the embeddings of the two states
    // (see embed), so that a kd-tree over embeddings answers nearest queries exactly.
    virtual double distance(const double* a, const double* b) const = 0;
    // The state a fraction `t` (0..1) of the way along the shortest motion from `a` to `b`,
    // into `out`. Angles turn the short way round; t = 0 gives `a` and t = 1 gives `b` up to
    // the wrap of angles into their range.
    virtual void interpolate(const double* a, const double* b, double t, double* out) const = 0;
    // Length of the embedding vectors.
    virtual int embedding_dimension() const = 0;
    // The point of Euclidean space that stands for `state` in nearest-neighbour indexes.
    virtual void embed(const double* state, double* out) const = 0;
    // Whether embed copies the state unchanged. Such a space needs no index of its own: a
    // roadmap's kd-tree over its stored states already answers nearest queries exactly.
    virtual bool embedding_is_identity() const { return false; }
    // One uniform draw from the bounds into `out`, coordinate 0 first.
    virtual void sample_uniform(Engine& engine, double* out) const;
    // Maps every wrapping coordinate of `state` into its range, in place.
    void normalise(double* state) const;

  protected:
    explicit StateSpace(std::vector<CoordinateBounds> bounds);

  private:
    std::vector<CoordinateBounds> bounds_;
};
