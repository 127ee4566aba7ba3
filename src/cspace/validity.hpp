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
