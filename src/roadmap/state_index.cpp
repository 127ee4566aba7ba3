/*
 * Maps states to node ids with a hash table that holds no coefficients, only ids and tags, so
 * lookups and rehashing read the states from the caller's array. A search starts at the slot given
 * by the hash's low bits and walks forward, wrapping at the end, until it meets a match or a free
 * slot. Callers reserve room first and insert afterwards, and a state must keep its place in the
 * array for as long as its id is in the index.
 */
#include "roadmap/state_index.hpp"

#include <cstring>

namespace {

// Grows before the table is more than this full, which keeps probe runs short.
constexpr std::size_t kMaxLoadNumerator = 7;
// With 16 slots, 11 ids fit (110 <= 112), while a twelfth doubles the table (120 > 112).
constexpr std::size_t kMaxLoadDenominator = 10;
constexpr std::size_t kInitialSlots = 16;

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

std::uint64_t hash_state(const double* state, std::size_t width) {
    std::uint64_t hash = width;
    for (std::size_t i = 0; i < width; ++i) {
        // Adding +0.0 turns -0.0 into +0.0, so equal keys hash alike.
        const double coefficient = state[i] + 0.0;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &coefficient, sizeof bits);
        hash = mix(hash ^ bits) + i;
    }
    return mix(hash);
}

bool same_key(const double* a, const double* b, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

std::int32_t StateIndex::find(const double* state, const double* states, std::size_t width) const {
    if (slots_.empty()) return kAbsent;
    const std::uint64_t hash = hash_state(state, width);
    const std::uint32_t tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    // Ends even for an absent state, because the load limit leaves free slots in the table.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot slot = slots_[at];
        if (slot.id_plus_one == 0) return kAbsent;
        const std::size_t id = slot.id_plus_one - 1;
        if (slot.tag == tag && same_key(state, states + id * width, width)) {
            return static_cast<std::int32_t>(id);
        }
    }
}

void StateIndex::reserve(std::size_t extra, const double* states, std::size_t width) {
    const std::size_t wanted = count_ + extra;
    if (!slots_.empty() && wanted * kMaxLoadDenominator <= slots_.size() * kMaxLoadNumerator) {
        return;
    }
    std::size_t size = slots_.empty() ? kInitialSlots : 2 * slots_.size();
    while (wanted * kMaxLoadDenominator > size * kMaxLoadNumerator) size *= 2;
    // Allocated before the swap, so a failed allocation leaves the index as it was.
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old) {
        if (slot.id_plus_one == 0) continue;
        const std::size_t id = slot.id_plus_one - 1;
        // Uses place instead of insert because count_ already includes these ids.
        place(static_cast<std::int32_t>(id), hash_state(states + id * width, width));
    }
}

void StateIndex::insert(std::int32_t id, const double* states, std::size_t width) noexcept {
    place(id, hash_state(states + static_cast<std::size_t>(id) * width, width));
    ++count_;
}

void StateIndex::clear() noexcept {
    slots_.clear();
    count_ = 0;
}

void StateIndex::place(std::int32_t id, std::uint64_t hash) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].id_plus_one != 0) at = (at + 1) & mask;
    // The shift by one keeps id 0 distinct from a free slot.
    slots_[at] = Slot{static_cast<std::uint32_t>(id) + 1, tag_of(hash)};
}
