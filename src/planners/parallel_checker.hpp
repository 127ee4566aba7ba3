#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cspace/validity.hpp"

// Spreads another checker's batched questions over several threads. A batch of n questions is
// cut into contiguous runs, one per thread, and every answer lands in its own slot of the
// caller's buffer, so the answers are those the wrapped checker gives alone, for any number of
// workers: a builder that asks through it makes the same roadmap bit for bit.
//
// A checker that is not thread_safe() is asked from the calling thread only, whatever the
// number of workers asked for (see workers()). Small batches are answered on the calling thread
// too: below kMinPerThread questions per thread, waking the others costs more than it saves.
// Exceptions from the wrapped checker reach the caller (the first run's, in run order) once
// every run has ended; the buffer is then partly written, as with any checker that throws.
class ParallelChecker final : public ValidityChecker {
  public:
    static constexpr std::size_t kMinPerThread = 32;
    // Most threads one checker starts: far more than any machine has cores.
    static constexpr int kMaxWorkers = 256;

    // `dimension` is the length of the states asked about (the checker's space's). Throws
    // std::invalid_argument for `workers` outside [1, kMaxWorkers] or `dimension` below 1, and
    // std::system_error when the threads cannot be started. `inner` must outlive this.
    ParallelChecker(const ValidityChecker& inner, int dimension, int workers);
    ~ParallelChecker() override;
    ParallelChecker(const ParallelChecker&) = delete;
    ParallelChecker& operator=(const ParallelChecker&) = delete;

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;
    // The wrapped checker's own answer: a few motions are not worth waking threads for.
    bool all_motions_valid(const double* starts, const double* ends, std::size_t n,
                           std::size_t width) const override {
        return inner_.all_motions_valid(starts, ends, n, width);
    }
    bool separated(const double* a, const double* b) const override {
        return inner_.separated(a, b);
    }
    bool thread_safe() const override { return true; }

    // Threads that answer, the caller's included: 1 for a checker that is not thread-safe.
    int workers() const { return workers_; }
    // The checker asked, for a caller that shares its questions among threads of its own (the
    // answers are then not counted here, only by the wrapped checker).
    const ValidityChecker& inner() const { return inner_; }

  private:
    using Run = std::function<void(std::size_t begin, std::size_t end)>;
    // Calls run over n questions cut into one contiguous run per thread, and waits for all.
    void spread(std::size_t n, const Run& run) const;
    void serve(int thread);
    // Tells every thread to end and joins those that were started.
    void stop();

    const ValidityChecker& inner_;
    const std::size_t width_;
    const int workers_;
    std::vector<std::thread> threads_;
    // One call at a time: the runs of a call are posted together and all of them must end
    // before the next call posts its own.
    mutable std::mutex call_;
    mutable std::mutex state_;
    mutable std::condition_variable wake_;
    mutable std::condition_variable done_;
    mutable const Run* run_ = nullptr;
    mutable std::size_t total_ = 0;
    mutable std::uint64_t generation_ = 0;
    mutable int pending_ = 0;
    mutable std::vector<std::exception_ptr> errors_;
    bool stopping_ = false;
};
