#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One growable list of (target node, cost) entries per node, all kept in a few large pages.
//
// A list lies in one contiguous slab, so a search walks it as one array. When a slab is full the
// list moves to a slab about 1.5 times larger and the old slab is kept for the next list that
// grows to that size: appending is amortised constant time, and a roadmap whose nodes all grow
// the same way reuses nearly every slab it frees. Pages have a fixed size and are never
// reallocated, so growing the store never copies it and never holds two copies at once; a slab
// larger than a page gets a page of its own, released when the list outgrows it.
class EdgeLists {
  public:
    // A list's entries: targets[i] and costs[i] for i below size. Valid until the list grows.
    struct View {
        const std::int32_t* targets;
        const double* costs;
        std::size_t size;
    };

    // Number of lists; list i belongs to node i.
    std::size_t lists() const { return slabs_.size(); }
    // Adds an empty list with room for `capacity` entries, as the last one.
    void add_list(std::size_t capacity);
    // Removes the last list (undoes add_list).
    void remove_last_list();

    std::size_t size(std::size_t list) const { return slabs_[list].size; }
    View view(std::size_t list) const {
        const Slab& slab = slabs_[list];
        if (slab.capacity == 0) return {nullptr, nullptr, 0};
        const Page& page = pages_[slab.page];
        return {page.targets.data() + slab.offset, page.costs.data() + slab.offset, slab.size};
    }

    // Makes room for `extra` more entries, moving the list if need be; its entries are kept.
    // Throws std::length_error when the list would outgrow 32-bit counts.
    void reserve(std::size_t list, std::size_t extra) {
        // Inline for the common case, a list with room to spare: a roadmap's builder asks once
        // per back edge.
        const Slab& slab = slabs_[list];
        if (std::size_t{slab.size} + extra > slab.capacity) grow(list, extra);
    }
    // Appends one entry; room must have been made with reserve or add_list.
    void append(std::size_t list, std::int32_t target, double cost) noexcept {
        Slab& slab = slabs_[list];
        Page& page = pages_[slab.page];
        page.targets[slab.offset + slab.size] = target;
        page.costs[slab.offset + slab.size] = cost;
        ++slab.size;
    }

    // Fetches, ahead of appends to `list`, where it lies (for a later prefetch_end) or where
    // its next entry goes. Changes nothing; a list that has no slab yet is passed over.
    void prefetch_slab(std::size_t list) const { __builtin_prefetch(&slabs_[list]); }
    void prefetch_end(std::size_t list) const {
        const Slab& slab = slabs_[list];
        if (slab.capacity == 0) return;
        const Page& page = pages_[slab.page];
        __builtin_prefetch(page.targets.data() + slab.offset + slab.size, 1);
        __builtin_prefetch(page.costs.data() + slab.offset + slab.size, 1);
    }

  private:
    struct Page {
        std::vector<std::int32_t> targets;  // reserved to the page's size up front, never moved
        std::vector<double> costs;
    };
    struct Slab {
        std::uint32_t page = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;  // 0: no slab yet
    };

    // reserve for a list without the room: moves it to a larger slab.
    void grow(std::size_t list, std::size_t extra);
    // Where a new slab of `capacity` entries lies, from a free list or fresh page space.
    Slab take_slab(std::uint32_t capacity);
    // Ensures that give_back of `slab` will not need memory.
    void make_room_to_give_back(const Slab& slab);
    // Keeps the slab for reuse, or releases its page when it has one of its own.
    void give_back(const Slab& slab) noexcept;

    std::vector<Page> pages_;
    std::vector<Slab> slabs_;                          // by list
    std::vector<std::vector<Slab>> free_by_capacity_;  // by size class, for reuse
};
