#include "planners/roadmap_builder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "planners/components.hpp"
#include "planners/parallel_checker.hpp"
#include "planners/sampler.hpp"

namespace {

// Accepted draws of at least this many are connected together when several threads share the
// work: enough that every thread's share of searches and motion checks is long beside the cost
// of starting it, few enough that a deadline is overshot by little.
constexpr std::size_t kGroupDraws = 2048;
// Draws whose searches and candidate lists one thread takes at a time when threads share them.
constexpr std::size_t kSearchRunDraws = 64;
// From this many draws on, earlier draws are found through their order along the first
// embedded coordinate rather than one by one.
constexpr std::size_t kStripSearchDraws = 64;
// Draws whose motions are asked together while the nodes of earlier ones are added.
constexpr std::size_t kCheckChunkDraws = 16;

// Draws ahead whose neighbours' edge lists are fetched before the draw's edges are added.
constexpr std::size_t kPrefetchDraws = 2;

// The draws of a group by a hash of their coordinates, to pass over repeats in a group of any
// size: open addressing in one array kept across groups, as a node-based map would allocate
// once per draw.
class DrawTable {
  public:
    // Forgets every draw, keeping the room.
    void clear() {
        std::fill(slots_.begin(), slots_.end(), kEmpty);
        hashes_.clear();
    }
    // Whether a draw remembered before has hash `hash` and, by same(draw number), the same
    // coordinates.
    template <typename Same>
    bool holds(std::uint64_t hash, const Same& same) const {
        if (slots_.empty()) return false;
        for (std::size_t at = hash & mask(); slots_[at] != kEmpty; at = (at + 1) & mask()) {
            const std::size_t draw = slots_[at];
            if (hashes_[draw] == hash && same(draw)) return true;
        }
        return false;
    }
    // Remembers the next draw (numbered in order from 0) under `hash`.
    void remember(std::uint64_t hash) {
        hashes_.push_back(hash);
        // At most half full, so that a probe ends soon.
        if (2 * hashes_.size() > slots_.size()) {
            slots_.assign(std::max(kFirstSlots, 2 * slots_.size()), kEmpty);
            for (std::size_t draw = 0; draw < hashes_.size(); ++draw) place(draw);
        } else {
            place(hashes_.size() - 1);
        }
    }

  private:
    static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t kFirstSlots = 256;

    std::size_t mask() const { return slots_.size() - 1; }
    void place(std::size_t draw) {
        std::size_t at = hashes_[draw] & mask();
        while (slots_[at] != kEmpty) at = (at + 1) & mask();
        slots_[at] = draw;
    }

    std::vector<std::size_t> slots_;     // a power of two of them, or none
    std::vector<std::uint64_t> hashes_;  // by draw number
};

// The new valid draws of one or more batches, in draw order.
struct Group {
    std::vector<double> accepted;         // row after row
    std::vector<double> embedded;         // their embeddings
    std::vector<std::size_t> batch_ends;  // draws taken by the end of each batch
    std::size_t count = 0;
    DrawTable by_hash;

    void clear() {
        accepted.clear();
        embedded.clear();
        batch_ends.clear();
        count = 0;
        by_hash.clear();
    }
};

// Working storage of connecting a group, kept across groups so that later ones allocate little.
struct BatchScratch {
    std::vector<double> draws;                   // the sampler's valid states, row after row
    std::vector<std::vector<Neighbor>> nearest;  // per accepted draw, among the roadmap
    // Draw numbers sorted along the first embedded coordinate, and each draw's place there.
    std::vector<std::size_t> order;
    std::vector<std::size_t> place;
    // Candidate pairs of the whole group: draw p is offered pair_targets[j] for j in
    // [pair_begin[p], pair_begin[p + 1]).
    std::vector<std::size_t> pair_begin;
    std::vector<std::int32_t> pair_targets;
    std::vector<double> starts;
    std::vector<double> ends;
    std::vector<double> pair_costs;
    std::vector<std::uint8_t> motion_valid;
    std::vector<std::int32_t> targets;
    std::vector<double> costs;
    // Per component root, the root a wave hopes to join it to (kNoHope if none), and the roots
    // set in this wave: a flat table a wave clears by its own entries, where a hash map's finds
    // were a twentieth of a robot's plan.
    std::vector<std::int32_t> hoped;
    std::vector<std::int32_t> hoped_set;
    // The pairs waves may still ask about, in order: draw p's lie from pair_begin[p] up to
    // unasked_end[p]. Each wave keeps only those it neither asked nor found joined already, so
    // that a draw whose motions into one component fail one after another, wave after wave,
    // is not read through whole again at every wave.
    std::vector<std::size_t> unasked;
    std::vector<std::size_t> unasked_end;
    // One wave's pairs, their motions and the answers, kept from wave to wave.
    std::vector<std::size_t> wave;
    std::vector<double> wave_starts;
    std::vector<double> wave_ends;
    std::vector<std::uint8_t> answers;
};

constexpr double kNoBound = std::numeric_limits<double>::infinity();

bool ordered_by_distance_then_id(const Neighbor& a, const Neighbor& b) {
    return a.squared_distance < b.squared_distance ||
           (a.squared_distance == b.squared_distance && a.id < b.id);
}

// Appends a state's coordinates. States are a few numbers long, where a range insert's call
// to copy memory costs more than the copying.
void append_state(std::vector<double>& to, const double* state, std::size_t width) {
    for (std::size_t c = 0; c < width; ++c) to.push_back(state[c]);
}

double squared_between(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

// A hash under which equal states (as == compares them: a zero of either sign) agree.
std::uint64_t state_hash(const double* state, std::size_t width) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t c = 0; c < width; ++c) {
        const double value = state[c] == 0.0 ? 0.0 : state[c];
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        hash = (hash ^ bits) * 0x100000001b3u;
        hash ^= hash >> 29;
    }
    return hash;
}

// Calls work(begin, end) over [0, n) cut into runs of `run` items, which up to `workers`
// threads (the caller's included) take in turn until none is left: a thread that the machine
// starts late, or pauses, leaves its share to the others instead of holding them up. The first
// exception, in run order, reaches the caller once every thread has ended; no run is started
// after one has failed.
template <typename Work>
void share_out(int workers, std::size_t n, std::size_t run, const Work& work) {
    const std::size_t runs = (n + run - 1) / run;
    const auto threads =
        std::max<std::size_t>(1, std::min(static_cast<std::size_t>(workers), runs));
    if (threads == 1) {
        if (n > 0) work(std::size_t{0}, n);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::size_t failed_run = runs;
    std::exception_ptr error;
    const auto take_runs = [&] {
        while (!failed.load(std::memory_order_acquire)) {
            const std::size_t r = next.fetch_add(1, std::memory_order_relaxed);
            if (r >= runs) return;
            try {
                work(r * run, std::min(n, (r + 1) * run));
            } catch (...) {
                const std::lock_guard<std::mutex> lock(error_mutex);
                if (r < failed_run) {
                    failed_run = r;
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_release);
            }
        }
    };
    std::vector<std::thread> started;
    try {
        started.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) started.emplace_back(take_runs);
    } catch (...) {
        // Fewer threads than hoped: the runs are taken by those there are.
    }
    take_runs();
    for (std::thread& thread : started) thread.join();
    if (error) std::rethrow_exception(error);
}

// The waves of ConnectRule::kOncePerComponent over the batch's candidate pairs (s.pair_targets,
// nearest first per draw; draw p is node first_id + p): fills s.motion_valid with 1 for the
// pairs that become edges and 0 for every other, and leaves `components` joined by those edges.
void ask_in_waves(const ValidityChecker& validity, BatchScratch& s, Components& components,
                  const std::int32_t first_id, const std::size_t count, const std::size_t width) {
    // A pair is kUnasked until its wave, then 1 (an edge) or 0 (refused, or joined already).
    constexpr std::uint8_t kUnasked = 2;
    std::fill(s.motion_valid.begin(), s.motion_valid.end(), kUnasked);
    s.unasked.resize(s.pair_begin[count]);
    std::iota(s.unasked.begin(), s.unasked.end(), std::size_t{0});
    s.unasked_end.assign(s.pair_begin.begin() + 1, s.pair_begin.begin() + count + 1);
    constexpr std::int32_t kNoHope = -1;
    std::vector<std::size_t>& wave = s.wave;
    std::vector<std::int32_t>& hoped = s.hoped;  // root -> root it is hoped to join
    if (hoped.size() < static_cast<std::size_t>(first_id) + count) {
        hoped.resize(static_cast<std::size_t>(first_id) + count, kNoHope);
    }
    std::vector<std::uint8_t>& answers = s.answers;
    std::vector<double>& wave_starts = s.wave_starts;
    std::vector<double>& wave_ends = s.wave_ends;
    for (;;) {
        wave.clear();
        wave_starts.clear();
        wave_ends.clear();
        // Each pick is taken as an edge already for the picks after it in the wave, so that a
        // batch of fresh samples in open space, each its own component, is not asked about
        // every pair among them; a pick that fails is made up for in the next wave.
        // Cleared at the start, so that a wave cut short by a checker's exception leaves
        // nothing behind for the next.
        for (const std::int32_t root : s.hoped_set) hoped[static_cast<std::size_t>(root)] = kNoHope;
        s.hoped_set.clear();
        // Halves the chain as it goes, as the components' find does: a wave over fresh samples
        // hopes to join them one after another, and its chains would grow as long as the wave.
        // Only roots set in this wave point anywhere, so the table is still cleared by
        // hoped_set.
        auto hoped_root = [&hoped](std::int32_t root) {
            for (;;) {
                const std::int32_t up = hoped[static_cast<std::size_t>(root)];
                if (up == kNoHope) return root;
                const std::int32_t above = hoped[static_cast<std::size_t>(up)];
                if (above == kNoHope) return up;
                hoped[static_cast<std::size_t>(root)] = above;
                root = above;
            }
        };
        for (std::size_t p = 0; p < count; ++p) {
            const std::size_t first = s.pair_begin[p];
            const std::size_t end = s.unasked_end[p];
            if (first == end) continue;
            const std::int32_t own = components.find(first_id + static_cast<std::int32_t>(p));
            const std::int32_t hoped_own = hoped_root(own);
            std::size_t kept = first;
            for (std::size_t at = first; at < end; ++at) {
                const std::size_t j = s.unasked[at];
                const std::int32_t root = components.find(s.pair_targets[j]);
                if (root == own) {
                    s.motion_valid[j] = 0;  // joined already, through an edge made before
                    continue;
                }
                const std::int32_t hoped_target = hoped_root(root);
                if (hoped_target == hoped_own) {
                    s.unasked[kept++] = j;
                    continue;
                }
                hoped[static_cast<std::size_t>(hoped_target)] = hoped_own;
                s.hoped_set.push_back(hoped_target);
                wave.push_back(j);
            }
            s.unasked_end[p] = kept;
        }
        if (wave.empty()) return;
        for (const std::size_t j : wave) {
            append_state(wave_starts, &s.starts[j * width], width);
            append_state(wave_ends, &s.ends[j * width], width);
        }
        answers.assign(wave.size(), 0);
        validity.valid_motions(wave_starts.data(), wave_ends.data(), wave.size(), answers.data());
        for (std::size_t w = 0; w < wave.size(); ++w) {
            const std::size_t j = wave[w];
            s.motion_valid[j] = answers[w];
            if (answers[w] == 0) continue;
            const std::size_t p = static_cast<std::size_t>(
                std::upper_bound(s.pair_begin.begin(), s.pair_begin.end(), j) -
                s.pair_begin.begin() - 1);
            components.join(first_id + static_cast<std::int32_t>(p), s.pair_targets[j]);
        }
    }
}

// The checker that threads of the builder's own may ask side by side, or null: the one a
// spreading checker wraps (asked through it, all questions would wait for one another), or
// any other that is thread-safe.
const ValidityChecker* shared_checker(const ValidityChecker& validity) {
    if (const auto* spreading = dynamic_cast<const ParallelChecker*>(&validity)) {
        return spreading->workers() > 1 ? &spreading->inner() : nullptr;
    }
    return validity.thread_safe() ? &validity : nullptr;
}

// Answers (and prices, by price(first_pair, end_pair)) the motions of a group's draws a chunk
// of draws at a time, on `workers` threads, and adds the draws to `roadmap` in two streams
// beside the checks: the calling thread gives the draws, in order, their edges
// (add_edges(draw)) as their chunks are answered, answering chunks itself whenever the next one
// is not; and once no chunk is left to answer, one of the other threads stores their states
// behind it. The adds, which only one thread at a time could make whole, are so shared by two.
// An exception from either side reaches the caller once every thread has ended; the draws
// given their edges by then are in the roadmap whole.
template <typename Price, typename AddEdges>
void check_and_add_beside(const ValidityChecker& checker, int workers, BatchScratch& s,
                          const Group& group, Roadmap& roadmap, std::size_t width,
                          const Price& price, const AddEdges& add_edges) {
    const std::size_t count = group.count;
    roadmap.reserve_new_nodes(group.accepted.data(), count, width);
    const std::size_t chunks = (count + kCheckChunkDraws - 1) / kCheckChunkDraws;
    const auto draws_of = [&](std::size_t chunk) {
        return std::pair<std::size_t, std::size_t>{chunk * kCheckChunkDraws,
                                                   std::min(count, (chunk + 1) * kCheckChunkDraws)};
    };
    const std::unique_ptr<std::atomic<bool>[]> answered(new std::atomic<bool>[chunks]);
    for (std::size_t c = 0; c < chunks; ++c) answered[c].store(false, std::memory_order_relaxed);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // Draws given their edges, and whether that number is final.
    std::atomic<std::size_t> with_edges{0};
    std::atomic<bool> edges_over{false};
    std::atomic<bool> storer_taken{false};
    std::exception_ptr helper_error;
    std::mutex error_mutex;
    // Takes the next unasked chunk and answers it; false once none is left or a thread failed.
    const auto answer_next = [&] {
        if (failed.load(std::memory_order_acquire)) return false;
        const std::size_t chunk = next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= chunks) return false;
        const auto [begin, end] = draws_of(chunk);
        const std::size_t first = s.pair_begin[begin];
        const std::size_t n = s.pair_begin[end] - first;
        if (n > 0) {
            checker.valid_motions(&s.starts[first * width], &s.ends[first * width], n,
                                  &s.motion_valid[first]);
            price(first, first + n);
        }
        answered[chunk].store(true, std::memory_order_release);
        return true;
    };
    // Stores the states of the draws that have their edges, following the calling thread until
    // it is done with them.
    const auto store_states = [&] {
        std::size_t done = 0;
        for (;;) {
            const bool over = edges_over.load(std::memory_order_acquire);
            const std::size_t ready = with_edges.load(std::memory_order_acquire);
            if (done == ready) {
                if (over) break;
                std::this_thread::yield();
                continue;
            }
            for (; done < ready; ++done) roadmap.add_new_state(&group.accepted[done * width]);
        }
    };
    const auto help = [&] {
        try {
            while (answer_next()) {
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(error_mutex);
            helper_error = std::current_exception();
            failed.store(true, std::memory_order_release);
        }
        if (!storer_taken.exchange(true, std::memory_order_acq_rel)) store_states();
    };
    std::vector<std::thread> helpers;
    std::exception_ptr own_error;
    try {
        for (int t = 1; t < workers; ++t) helpers.emplace_back(help);
        for (std::size_t c = 0; c < chunks; ++c) {
            while (!answered[c].load(std::memory_order_acquire)) {
                if (failed.load(std::memory_order_acquire)) break;
                if (!answer_next()) std::this_thread::yield();
            }
            if (failed.load(std::memory_order_acquire)) break;
            const auto [begin, end] = draws_of(c);
            // The count is told a chunk at a time: each telling moves a cache line between
            // the threads.
            for (std::size_t p = begin; p < end; ++p) {
                try {
                    add_edges(p);
                } catch (...) {
                    with_edges.store(p, std::memory_order_release);
                    throw;
                }
            }
            with_edges.store(end, std::memory_order_release);
        }
    } catch (...) {
        own_error = std::current_exception();
    }
    failed.store(true, std::memory_order_release);
    edges_over.store(true, std::memory_order_release);
    // No other thread has taken the states yet (the machine has not run it, or none could be
    // started): the calling thread stores them rather than wait.
    if (!storer_taken.exchange(true, std::memory_order_acq_rel)) store_states();
    for (std::thread& helper : helpers) helper.join();
    if (own_error) std::rethrow_exception(own_error);
    if (helper_error) std::rethrow_exception(helper_error);
}

// Offers every draw of `group` its k nearest states among the roadmap (by `index`) and the
// group's earlier draws, under the one tie rule (distance, then node id), asks the motions from
// the draw to each, and adds the draws in order with an edge to each neighbour they reach.
// `progress` is told the roadmap's size at the end of every batch of the group.
void connect_group(const PlanningSpace& space, Roadmap& roadmap, NearestIndex& index,
                   const BuildOptions& options, const Group& group, BatchScratch& s,
                   Components& components, const BuildProgress& progress) {
    index.prepare_batches();
    const StateSpace& states = space.states;
    const int d = states.dimension();
    const auto width = static_cast<std::size_t>(d);
    const int e = states.embedding_dimension();
    const auto embedded_width = static_cast<std::size_t>(e);
    const std::size_t count = group.count;
    const std::int32_t first_id = roadmap.n_states();
    const auto k = static_cast<std::size_t>(options.k);
    const auto indexed = static_cast<std::size_t>(index.size());

    // Every draw is offered as many states as it has before it, up to k: its slots in the
    // candidate lists are known before any search, so threads fill them side by side.
    s.pair_begin.resize(count + 1);
    s.pair_begin[0] = 0;
    for (std::size_t p = 0; p < count; ++p) {
        s.pair_begin[p + 1] = s.pair_begin[p] + std::min(k, indexed + p);
    }
    const std::size_t pairs = s.pair_begin[count];
    s.pair_targets.resize(pairs);
    s.starts.resize(pairs * width);
    s.ends.resize(pairs * width);
    s.pair_costs.resize(pairs);
    s.motion_valid.resize(pairs);
    s.nearest.resize(count);

    bool strip = count >= kStripSearchDraws;
    for (std::size_t q = 0; q < count && strip; ++q) {
        strip = !std::isnan(group.embedded[q * embedded_width]);
    }
    if (strip) {
        s.order.resize(count);
        std::iota(s.order.begin(), s.order.end(), std::size_t{0});
        std::sort(s.order.begin(), s.order.end(), [&](std::size_t a, std::size_t b) {
            const double x = group.embedded[a * embedded_width];
            const double y = group.embedded[b * embedded_width];
            return x < y || (x == y && a < b);
        });
        s.place.resize(count);
        for (std::size_t i = 0; i < count; ++i) s.place[s.order[i]] = i;
    }

    share_out(options.workers, count, kSearchRunDraws, [&](std::size_t begin, std::size_t end) {
        // The roadmap does not change while the group is searched, so the searches are
        // independent of one another.
        index.k_nearest_embedded(&group.embedded[begin * embedded_width], end - begin, options.k,
                                 &s.nearest[begin]);
        std::vector<Neighbor> earlier;
        std::vector<Neighbor> merged;
        for (std::size_t p = begin; p < end; ++p) {
            const double* draw = &group.accepted[p * width];
            const double* own = &group.embedded[p * embedded_width];
            const std::vector<Neighbor>& nearest = s.nearest[p];
            // With k roadmap states found, an earlier draw takes a place only when strictly
            // nearer than the k-th: at the same distance, the roadmap's smaller id wins.
            const bool full = nearest.size() == k;
            const double beaten = full ? nearest.back().squared_distance : kNoBound;
            earlier.clear();
            bool comparable = true;
            const auto offer = [&](std::size_t q) {
                const double distance =
                    squared_between(own, &group.embedded[q * embedded_width], e);
                if (full && !(distance < beaten)) return;
                comparable = comparable && !std::isnan(distance);
                earlier.push_back({first_id + static_cast<std::int32_t>(q), distance});
            };
            if (full && strip) {
                // A distance is never below the squared gap along the first coordinate, and
                // the gap only grows away from the draw in the sorted order: each walk ends at
                // the first gap that cannot beat the k-th roadmap state.
                const auto near_enough = [&](std::size_t q) {
                    const double gap = own[0] - group.embedded[q * embedded_width];
                    return gap * gap < beaten;
                };
                for (std::size_t i = s.place[p]; i-- > 0 && near_enough(s.order[i]);) {
                    if (s.order[i] < p) offer(s.order[i]);
                }
                for (std::size_t i = s.place[p] + 1; i < count && near_enough(s.order[i]); ++i) {
                    if (s.order[i] < p) offer(s.order[i]);
                }
            } else {
                for (std::size_t q = 0; q < p; ++q) offer(q);
            }
            const std::size_t first = s.pair_begin[p];
            const std::size_t kept = s.pair_begin[p + 1] - first;
            if (nearest.size() + earlier.size() < kept) {
                throw std::logic_error(
                    "grow_roadmap: the index answers for fewer nodes than "
                    "the roadmap holds");
            }
            // The index's answers come in the tie rule's order already, and earlier draws near
            // enough to count are few: sorting those and merging the two lists picks the same
            // neighbours, in the same order, as sorting them all. Distances that do not
            // compare (NaN) leave the order to the sort alone.
            const Neighbor* chosen = nearest.data();
            if (!earlier.empty()) {
                merged.clear();
                if (comparable) {
                    // Before the roadmap holds k states every earlier draw is offered: only as
                    // many as can be kept are put in order.
                    const auto wanted = static_cast<std::ptrdiff_t>(std::min(kept, earlier.size()));
                    std::partial_sort(earlier.begin(), earlier.begin() + wanted, earlier.end(),
                                      ordered_by_distance_then_id);
                    std::size_t a = 0;
                    std::size_t b = 0;
                    while (merged.size() < kept) {
                        const bool from_index = b == earlier.size() ||
                                                (a < nearest.size() && ordered_by_distance_then_id(
                                                                           nearest[a], earlier[b]));
                        merged.push_back(from_index ? nearest[a++] : earlier[b++]);
                    }
                } else {
                    merged = nearest;
                    merged.insert(merged.end(), earlier.begin(), earlier.end());
                    std::partial_sort(merged.begin(),
                                      merged.begin() + static_cast<std::ptrdiff_t>(kept),
                                      merged.end(), ordered_by_distance_then_id);
                }
                chosen = merged.data();
            }
            for (std::size_t m = 0; m < kept; ++m) {
                const std::size_t j = first + m;
                const std::int32_t target = chosen[m].id;
                const double* to =
                    target < first_id
                        ? roadmap.state_data(target)
                        : &group.accepted[static_cast<std::size_t>(target - first_id) * width];
                s.pair_targets[j] = target;
                // A few numbers each, where a call to copy memory costs more than copying.
                for (std::size_t c = 0; c < width; ++c) {
                    s.starts[j * width + c] = draw[c];
                    s.ends[j * width + c] = to[c];
                }
            }
        }
    });

    // Only the motions found valid become edges, so only they are priced: by the threads that
    // check them when threads share the checks, else as the draws are added.
    const ValidityChecker* shared = shared_checker(space.validity);
    const bool beside = options.connect == ConnectRule::kEveryNeighbour && options.workers > 1 &&
                        shared != nullptr && count > kCheckChunkDraws;
    const auto price = [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
            if (s.motion_valid[j] == 0) continue;
            s.pair_costs[j] =
                edge_cost(states, options.cost, &s.starts[j * width], &s.ends[j * width]);
        }
    };

    // Draw p's edges, its answered valid pairs, into s.targets and s.costs; cost_of(j) prices
    // pair j.
    const auto gather_edges = [&](std::size_t p, const auto& cost_of) {
        s.targets.clear();
        s.costs.clear();
        for (std::size_t j = s.pair_begin[p]; j < s.pair_begin[p + 1]; ++j) {
            if (s.motion_valid[j] == 0) continue;
            s.targets.push_back(s.pair_targets[j]);
            s.costs.push_back(cost_of(j));
        }
    };

    // The back edges of draw p go to lists all over memory: where the lists of the next draws'
    // neighbours (below `end`) lie, and then their ends, are fetched while draw p is added.
    const auto fetch_ahead = [&](std::size_t p, std::size_t end) {
        for (std::size_t ahead = 1; ahead <= kPrefetchDraws && p + ahead < end; ++ahead) {
            const std::size_t q = p + ahead;
            roadmap.prefetch_edge_lists(&s.pair_targets[s.pair_begin[q]],
                                        s.pair_begin[q + 1] - s.pair_begin[q],
                                        ahead < kPrefetchDraws);
        }
    };

    Eigen::VectorXd state(d);
    std::size_t batch = 0;
    // Adds draws [begin, end), whose motions are answered.
    const auto add_draws = [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            fetch_ahead(p, end);
            gather_edges(p, [&](std::size_t j) {
                return edge_cost(states, options.cost, &s.starts[j * width], &s.ends[j * width]);
            });
            state = Eigen::Map<const Eigen::VectorXd>(&group.accepted[p * width], d);
            roadmap.add_node_by_ids(state, s.targets, s.costs, d);
            if (p + 1 < group.batch_ends[batch]) continue;
            ++batch;
            if (batch == group.batch_ends.size()) index.sync();
            if (progress) progress(roadmap.n_states());
        }
    };

    if (options.connect == ConnectRule::kOncePerComponent) {
        components.grow_to(first_id + static_cast<std::int32_t>(count));
        ask_in_waves(space.validity, s, components, first_id, count, width);
    } else if (beside) {
        const auto add_edges = [&](std::size_t p) {
            fetch_ahead(p, count);
            gather_edges(p, [&](std::size_t j) { return s.pair_costs[j]; });
            roadmap.add_new_edges(s.targets.data(), s.costs.data(), s.targets.size());
        };
        check_and_add_beside(*shared, options.workers, s, group, roadmap, width, price, add_edges);
        index.sync();
        if (progress) {
            for (const std::size_t end : group.batch_ends) {
                progress(std::int64_t{first_id} + static_cast<std::int64_t>(end));
            }
        }
        return;
    } else if (pairs > 0) {
        space.validity.valid_motions(s.starts.data(), s.ends.data(), pairs, s.motion_valid.data());
    }
    add_draws(0, count);
}

// Whether a node of watch.first and one of watch.second lie in one component.
bool joined(Components& components, const JoinWatch& watch) {
    for (const std::int32_t a : watch.first) {
        const std::int32_t root = components.find(a);
        for (const std::int32_t b : watch.second) {
            if (components.find(b) == root) return true;
        }
    }
    return false;
}

}  // namespace

BuildStatus grow_roadmap(const PlanningSpace& space, Roadmap& roadmap, NearestIndex& index,
                         Engine& engine, const BuildOptions& options,
                         const Termination& termination, const BuildProgress& progress) {
    if (options.k < 1) {
        throw std::invalid_argument("grow_roadmap: k must be at least 1, not " +
                                    std::to_string(options.k));
    }
    if (options.batch_size < 1) {
        throw std::invalid_argument("grow_roadmap: batch_size must be at least 1, not " +
                                    std::to_string(options.batch_size));
    }
    if (options.workers < 1) {
        throw std::invalid_argument("grow_roadmap: workers must be at least 1, not " +
                                    std::to_string(options.workers));
    }
    const StateSpace& states = space.states;
    const int d = states.dimension();
    const auto width = static_cast<std::size_t>(d);
    const auto embedded_width = static_cast<std::size_t>(states.embedding_dimension());
    Group group;
    BatchScratch s;
    const std::unique_ptr<Sampler> uniform = options.sampler ? nullptr : make_uniform_sampler();
    const Sampler& sampler = options.sampler ? *options.sampler : *uniform;
    int fruitless = 0;
    Eigen::VectorXd state(d);
    Components components;
    if (options.connect == ConnectRule::kOncePerComponent) components = Components(roadmap);
    // Several threads connect many batches at once. A draw's neighbours are the same whether
    // the batches before it are in the roadmap or in its group, so the roadmap is too; the
    // waves of kOncePerComponent span one batch and so keep to one.
    const std::size_t group_draws =
        options.workers > 1 && options.connect == ConnectRule::kEveryNeighbour ? kGroupDraws : 1;
    // A batch's states are too few to be worth handing to other threads, which a busy machine
    // may be slow to run: the sampler asks the spread checker's own on this thread. The
    // answers, and so the draws, are the same.
    const ValidityChecker* shared = group_draws > 1 ? shared_checker(space.validity) : nullptr;
    const PlanningSpace sampling_space{states, shared ? *shared : space.validity};

    const bool watching = options.watch != nullptr && !options.watch->empty() &&
                          options.connect == ConnectRule::kOncePerComponent;
    while (roadmap.n_states() < termination.aim()) {
        group.clear();
        std::int64_t nodes = roadmap.n_states();
        std::optional<BuildStatus> stop;
        while (nodes < termination.aim() && group.count < group_draws) {
            call_checkpoint(termination.checkpoint);
            if (termination.out_of_time()) {
                stop = BuildStatus::kOutOfTime;
                break;
            }
            s.draws.clear();
            std::int64_t batch = options.batch_size;
            if (watching) {
                batch = std::min(batch, std::max(kWatchedBatchLeast, nodes / kWatchedBatchShare));
            }
            const auto attempts = static_cast<std::size_t>(termination.attempts(batch, nodes));
            const std::size_t drawn = sampler.sample(sampling_space, engine, attempts, s.draws);

            // The new valid draws, as many as the round still takes; a draw equal to a stored
            // state or an earlier draw would add no node and is passed over.
            const std::int64_t room = termination.aim() - nodes;
            const std::size_t before = group.count;
            for (std::size_t i = 0;
                 i < drawn && static_cast<std::int64_t>(group.count - before) < room; ++i) {
                const double* draw = &s.draws[i * width];
                state = Eigen::Map<const Eigen::VectorXd>(draw, d);
                if (roadmap.find_index(state)) continue;
                const std::uint64_t hash = state_hash(draw, width);
                const bool repeated = group.by_hash.holds(hash, [&](std::size_t earlier) {
                    return std::equal(draw, draw + d, &group.accepted[earlier * width]);
                });
                if (repeated) continue;
                group.by_hash.remember(hash);
                append_state(group.accepted, draw, width);
                group.embedded.resize((group.count + 1) * embedded_width);
                states.embed(draw, &group.embedded[group.count * embedded_width]);
                ++group.count;
            }
            if (group.count == before) {
                if (++fruitless >= kMaxFruitlessBatches) {
                    stop = BuildStatus::kNoFreeRoom;
                    break;
                }
                continue;
            }
            fruitless = 0;
            nodes += static_cast<std::int64_t>(group.count - before);
            group.batch_ends.push_back(group.count);
        }
        if (group.count > 0) {
            connect_group(space, roadmap, index, options, group, s, components, progress);
        }
        if (stop) return *stop;
        if (watching && joined(components, *options.watch)) return BuildStatus::kComplete;
    }
    return BuildStatus::kComplete;
}
