#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Which configurations and which motions are allowed: the other half of the seam (see
// cspace/state_space.hpp). Batch-first: every call answers n questions and writes n flags
// (1 valid, 0 not) into the caller's buffer, so a checker written in Python is crossed into
// once per batch, never once per state.
//
// A motion is the one the StateSpace's interpolate traces from start to end. A checker that
// reports a motion valid guarantees the robot's body never enters an obstacle anywhere along
// it: exactly, or by a conservative bound; never by sampling at a fixed resolution.
class ValidityChecker {
  public:
    virtual ~ValidityChecker() = default;

    // Flags for the n states at `states` (n x dimension, row after row).
    virtual void valid_states(const double* states, std::size_t n, std::uint8_t* out) const = 0;
    // Flags for the n motions from row i of `starts` to row i of `ends`. The starts are
    // themselves valid states: callers never ask about motions out of invalid states.
    virtual void valid_motions(const double* starts, const double* ends, std::size_t n,
                               std::uint8_t* out) const = 0;
    // Whether all n motions (rows of `width` coordinates) are valid. By default they are asked
    // one at a time, in order, up to the first invalid one: a caller that needs them all puts
    // the motion likeliest to fail first. A checker crossed into per call (Python) answers all
    // n in one call instead.
    virtual bool all_motions_valid(const double* starts, const double* ends, std::size_t n,
                                   std::size_t width) const;
    // Whether the checker proves that no chain of valid motions joins the valid states `a` and
    // `b`. True only when certain: a planner then reports the query unreachable without
    // building anything. False when it cannot tell (the default).
    virtual bool separated(const double* a, const double* b) const {
        static_cast<void>(a);
        static_cast<void>(b);
        return false;
    }
    // Whether calls may come from several threads at once.
    virtual bool thread_safe() const { return true; }
    // How many single checks (states plus motions) have been answered so far; for reports.
    std::uint64_t checks() const { return checks_.load(std::memory_order_relaxed); }

  protected:
    // Counted from whichever thread answers: workers share one checker.
    void count_checks(std::size_t n) const { checks_.fetch_add(n, std::memory_order_relaxed); }

  private:
    mutable std::atomic<std::uint64_t> checks_{0};
};

// What a planner plans in: a metric and a checker over the same configurations.
struct PlanningSpace {
    const class StateSpace& states;
    const ValidityChecker& validity;
};

inline bool ValidityChecker::all_motions_valid(const double* starts, const double* ends,
                                               std::size_t n, std::size_t width) const {
    std::uint8_t valid = 0;
    for (std::size_t i = 0; i < n; ++i) {
        valid_motions(starts + i * width, ends + i * width, 1, &valid);
        if (valid == 0) return false;
    }
    return true;
}
