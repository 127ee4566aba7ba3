#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Finds a node id by its state among states stored one after another, `width` doubles each, in
// a flat array that the caller owns: open addressing with linear probing over slots holding the
// id and a few bits of the state's hash, so a probe touches a stored state only when those bits
// match. States are the same key when their coefficients compare equal as doubles (-0.0 and
// +0.0 alike); a state holding NaN is never looked up.
class StateIndex {
  public:
    static constexpr std::int32_t kAbsent = -1;

    // The id of the stored state equal to `state`, or kAbsent.
    std::int32_t find(const double* state, const double* states, std::size_t width) const;
    // Makes room for one more id, so that the next insert cannot fail.
    void reserve_one(const double* states, std::size_t width) { reserve(1, states, width); }
    // Makes room for `extra` more ids, so that the next `extra` inserts cannot fail.
    void reserve(std::size_t extra, const double* states, std::size_t width);
    // Records `id`, whose state lies at its place in `states`; room must have been made.
    void insert(std::int32_t id, const double* states, std::size_t width) noexcept;
    // Forgets every id.
    void clear() noexcept;

  private:
    struct Slot {
        std::uint32_t id_plus_one = 0;  // 0: free
        std::uint32_t tag = 0;          // the hash's high bits
    };

    void place(std::int32_t id, std::uint64_t hash) noexcept;

    std::vector<Slot> slots_;  // a power of two in size, or empty
    std::size_t count_ = 0;
};
