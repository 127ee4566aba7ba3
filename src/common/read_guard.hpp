#pragma once

#include <atomic>

class ReadGuard;

// The readers at work on an object without the lock that serialises its callers (another
// thread may meanwhile try to change it). An object that owns one refuses every change while
// the count is above zero, before changing anything.
//
// A copy or a move starts at zero: an object being read is never moved or copied from while
// its readers run, and the readers of one object say nothing about another.
class ReaderCount {
  public:
    ReaderCount() = default;
    ReaderCount(const ReaderCount&) noexcept {}
    ReaderCount(ReaderCount&&) noexcept {}
    ReaderCount& operator=(const ReaderCount&) noexcept { return *this; }
    ReaderCount& operator=(ReaderCount&&) noexcept { return *this; }
    ~ReaderCount() = default;

    // Whether any ReadGuard on this count is alive.
    bool any() const { return count_.load(std::memory_order_acquire) > 0; }

  private:
    friend class ReadGuard;
    mutable std::atomic<int> count_{0};
};

// Marks one reader for as long as it lives. Create it where no change can run at the same time
// (under the lock that serialises the object's callers), then let go of that lock.
class ReadGuard {
  public:
    explicit ReadGuard(const ReaderCount& readers) : readers_(readers) {
        readers_.count_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~ReadGuard() { readers_.count_.fetch_sub(1, std::memory_order_acq_rel); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

  private:
    const ReaderCount& readers_;
};
