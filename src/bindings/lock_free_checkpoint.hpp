#pragma once

#include <chrono>
#include <cstdint>

#include "bindings/casters.hpp"
#include "bindings/check_signals.hpp"

// A checkpoint for native work that runs without the interpreter lock: now and then it takes
// the lock back to look for pending signals (so that Ctrl-C stops the work) and to report
// progress. Raises, by throwing, whatever a signal handler or the progress callable raised.
class LockFreeCheckpoint {
  public:
    // How often the lock is taken back: often enough to stop promptly, rarely enough to cost
    // nothing.
    static constexpr std::chrono::milliseconds kInterval{20};

    // `progress`, when given and not None, is called with the count of work done.
    explicit LockFreeCheckpoint(const pybind11::object* progress = nullptr) : progress_(progress) {}

    void operator()(std::int64_t done = 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_check_) return;
        next_check_ = now + kInterval;
        const pybind11::gil_scoped_acquire acquire;
        check_signals();
        if (progress_ != nullptr && !progress_->is_none()) (*progress_)(done);
    }

  private:
    const pybind11::object* progress_;
    std::chrono::steady_clock::time_point next_check_ = std::chrono::steady_clock::now();
};
