#pragma once

#include <cstddef>
#include <cstdint>

// What a sweep over a ring's edges found.
struct RingSweep {
    enum class Outcome {
        kClean,  // no two edges meet other than neighbours at their shared vertex
        kFault,  // edges `first` < `second` meet
        kLost,   // rounding broke the order of the edges in the sweep: decide another way
    };
    Outcome outcome = Outcome::kClean;
    std::int64_t first = -1;
    std::int64_t second = -1;
};

// Looks for two non-neighbouring edges of a closed ring that meet (closed segments: touching
// counts), by a sweep line (Shamos and Hoey) in O(n log n) comparisons. Edge i runs from
// vertex i to vertex (i + 1) mod n; `xy` holds the n vertices as x, y pairs. Edges enter the
// sweep at their lexicographically smaller end and leave at the other, entries before exits at
// one point, so that edges that only touch there are both in the sweep and get tested; only
// edges that become neighbours in the sweep's order are tested. A reported fault is always
// real. Neighbouring edges are never a fault here: a ring that doubles back on itself must be
// refused before. Needs n >= 4 and finite coordinates whose differences' products cannot
// overflow.
RingSweep sweep_ring_edges(const double* xy, std::size_t n);
