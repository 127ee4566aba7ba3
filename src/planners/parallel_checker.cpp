/*
 * Splits a batch of validity questions into contiguous runs answered by a fixed pool of threads,
 * the calling thread taking run 0. A call posts its run, size and a new generation number under
 * state_, wakes the pool, works through its own share, then sleeps until pending_ falls to zero.
 * Pool threads loop in serve, picking up one run per generation, until stop sets stopping_ and
 * joins them.
 */
#include "planners/parallel_checker.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The run of thread `thread` out of `threads` over n questions: [begin, end).
std::pair<std::size_t, std::size_t> run_bounds(std::size_t n, int thread, int threads) {
    const auto t = static_cast<std::size_t>(thread);
    const auto count = static_cast<std::size_t>(threads);
    // Neighbouring runs share a bound, so they leave no gap and no overlap: 100 questions over 3
    // threads give [0, 33), [33, 66) and [66, 100).
    return {n * t / count, n * (t + 1) / count};
}

// The threads that answer: one for a checker that cannot be asked from several at once.
int effective_workers(const ValidityChecker& inner, int workers) {
    if (workers < 1 || workers > ParallelChecker::kMaxWorkers) {
        throw std::invalid_argument("ParallelChecker: workers must lie in [1, " +
                                    std::to_string(ParallelChecker::kMaxWorkers) + "], not " +
                                    std::to_string(workers));
    }
    return inner.thread_safe() ? workers : 1;
}

std::size_t checked_width(int dimension) {
    if (dimension < 1) {
        throw std::invalid_argument("ParallelChecker: dimension must be at least 1, not " +
                                    std::to_string(dimension));
    }
    return static_cast<std::size_t>(dimension);
}

}  // namespace

ParallelChecker::ParallelChecker(const ValidityChecker& inner, int dimension, int workers)
    : inner_(inner), width_(checked_width(dimension)), workers_(effective_workers(inner, workers)) {
    // Sized before any thread starts, since each thread writes the slot of its own number.
    errors_.resize(static_cast<std::size_t>(workers_));
    try {
        for (int t = 1; t < workers_; ++t) threads_.emplace_back([this, t] { serve(t); });
    } catch (...) {
        // No destructor runs for a half-made object: the threads already started are stopped
        // here, or their std::thread objects would end the process.
        stop();
        throw;
    }
}

ParallelChecker::~ParallelChecker() { stop(); }

void ParallelChecker::stop() {
    {
        // Set under the lock, so that a thread between testing its condition and falling asleep
        // cannot miss the wake-up.
        const std::lock_guard<std::mutex> lock(state_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void ParallelChecker::valid_states(const double* states, std::size_t n, std::uint8_t* out) const {
    count_checks(n);
    spread(n, [&](std::size_t begin, std::size_t end) {
        inner_.valid_states(states + begin * width_, end - begin, out + begin);
    });
}

void ParallelChecker::valid_motions(const double* starts, const double* ends, std::size_t n,
                                    std::uint8_t* out) const {
    count_checks(n);
    spread(n, [&](std::size_t begin, std::size_t end) {
        inner_.valid_motions(starts + begin * width_, ends + begin * width_, end - begin,
                             out + begin);
    });
}

void ParallelChecker::spread(std::size_t n, const Run& run) const {
    if (n == 0) return;
    // Held on the single-threaded path too, so concurrent batches reach the wrapped checker one
    // after another.
    const std::lock_guard<std::mutex> call(call_);
    const std::size_t wanted = n / kMinPerThread;
    if (workers_ == 1 || wanted < 2) {
        run(0, n);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(state_);
        // Only the address is posted: run belongs to the caller, so this function must not leave
        // before every thread is done with it.
        run_ = &run;
        total_ = n;
        pending_ = workers_ - 1;
        for (std::exception_ptr& error : errors_) error = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    const auto [begin, end] = run_bounds(n, 0, workers_);
    // An exception is kept until the wait is over, as unwinding now would destroy run while other
    // threads still call it.
    try {
        run(begin, end);
    } catch (...) {
        errors_[0] = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(state_);
    done_.wait(lock, [this] { return pending_ == 0; });
    run_ = nullptr;
    for (const std::exception_ptr& error : errors_) {
        if (error) std::rethrow_exception(error);
    }
}

void ParallelChecker::serve(int thread) {
    // Matches the initial generation_, so a thread that first gets here after a call was posted
    // still takes its run.
    std::uint64_t seen = 0;
    for (;;) {
        const Run* run = nullptr;
        std::size_t n = 0;
        {
            std::unique_lock<std::mutex> lock(state_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            run = run_;
            n = total_;
        }
        const auto [begin, end] = run_bounds(n, thread, workers_);
        std::exception_ptr error;
        try {
            (*run)(begin, end);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(state_);
            // Stored under the same lock as the countdown, so a caller that sees pending_ at zero
            // also sees every error.
            errors_[static_cast<std::size_t>(thread)] = error;
            --pending_;
        }
        // One waiter at most, since call_ admits a single caller.
        done_.notify_one();
    }
}
