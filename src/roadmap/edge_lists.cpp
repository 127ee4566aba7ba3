#include "roadmap/edge_lists.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Entries per shared page: large enough that pages are few, small enough that the unused end
// of the last page costs little.
constexpr std::uint32_t kPageEntries = 1u << 16;
// The largest slab: the last size class below 2^32.
constexpr std::size_t kMaxCapacity = std::size_t{3} << 30;

// Slab sizes 2, 3, 4, 6, 8, 12, 16, ...: a power of two or one and a half times one, so a full
// list grows by a factor of 1.5 or 1.33 and never leaves more than a third of its slab unused.
std::uint32_t class_capacity(std::size_t size_class) {
    const std::uint32_t base = size_class % 2 == 0 ? 2u : 3u;
    return base << (size_class / 2);
}

// The smallest size class that holds `needed` entries.
std::size_t size_class_for(std::size_t needed) {
    if (needed > kMaxCapacity) throw std::length_error("add_node: a node has too many edges");
    std::size_t size_class = 0;
    while (class_capacity(size_class) < needed) ++size_class;
    return size_class;
}

}  // namespace

void EdgeLists::add_list(std::size_t capacity) {
    slabs_.emplace_back();
    if (capacity == 0) return;
    try {
        slabs_.back() = take_slab(class_capacity(size_class_for(capacity)));
        make_room_to_give_back(slabs_.back());
    } catch (...) {
        slabs_.pop_back();
        throw;
    }
}

void EdgeLists::remove_last_list() {
    give_back(slabs_.back());
    slabs_.pop_back();
}

void EdgeLists::grow(std::size_t list, std::size_t extra) {
    const Slab old = slabs_[list];
    const std::size_t needed = std::size_t{old.size} + extra;
    make_room_to_give_back(old);
    Slab grown = take_slab(class_capacity(size_class_for(needed)));
    if (old.size > 0) {
        const Page& from = pages_[old.page];
        Page& to = pages_[grown.page];
        std::copy_n(from.targets.data() + old.offset, old.size, to.targets.data() + grown.offset);
        std::copy_n(from.costs.data() + old.offset, old.size, to.costs.data() + grown.offset);
    }
    grown.size = old.size;
    slabs_[list] = grown;
    give_back(old);
}

EdgeLists::Slab EdgeLists::take_slab(std::uint32_t capacity) {
    const std::size_t size_class = size_class_for(capacity);
    if (size_class < free_by_capacity_.size() && !free_by_capacity_[size_class].empty()) {
        Slab slab = free_by_capacity_[size_class].back();
        free_by_capacity_[size_class].pop_back();
        return slab;
    }

    const bool own_page = capacity > kPageEntries;
    const bool fits = !pages_.empty() && !own_page &&
                      pages_.back().targets.size() + capacity <= pages_.back().targets.capacity();
    if (!fits) {
        Page page;
        page.targets.reserve(own_page ? capacity : kPageEntries);
        page.costs.reserve(own_page ? capacity : kPageEntries);
        pages_.push_back(std::move(page));
    }
    Page& page = pages_.back();
    Slab slab;
    slab.page = static_cast<std::uint32_t>(pages_.size() - 1);
    slab.offset = static_cast<std::uint32_t>(page.targets.size());
    slab.capacity = capacity;
    // Within the reserved capacity: no reallocation, and only this slab's memory is touched.
    page.targets.resize(page.targets.size() + capacity);
    page.costs.resize(page.costs.size() + capacity);
    return slab;
}

void EdgeLists::make_room_to_give_back(const Slab& slab) {
    if (slab.capacity == 0 || slab.capacity > kPageEntries) return;
    const std::size_t size_class = size_class_for(slab.capacity);
    if (free_by_capacity_.size() <= size_class) free_by_capacity_.resize(size_class + 1);
    std::vector<Slab>& free = free_by_capacity_[size_class];
    if (free.size() == free.capacity()) free.reserve(2 * free.size() + 1);
}

void EdgeLists::give_back(const Slab& slab) noexcept {
    if (slab.capacity == 0) return;
    if (slab.capacity > kPageEntries) {
        pages_[slab.page] = Page{};
        return;
    }
    Slab empty = slab;
    empty.size = 0;
    free_by_capacity_[size_class_for(slab.capacity)].push_back(empty);
}
