// Batched queries, shared among worker threads.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.hpp"
#include "kdtree/tree_search.hpp"

using namespace kdtree_detail;

namespace {

// Queries handed to a batch worker at a time: large enough to make the shared counter cheap,
// small enough to keep the threads busy to the end.
constexpr Index kBatchChunk = 64;

// Thrown inside a batch worker to abandon its current query when the batch is stopped.
struct BatchStopped {};

// Answers the queries of one batch, one at a time, with buffers reused across queries.
template <int Dimension>
class BatchAnswerer {
  public:
    BatchAnswerer(const TreeView& tree, const std::vector<std::int32_t>& ids, int wanted,
                  const kdTree::QueriesView& queries, Eigen::Ref<RowMajorMatrixXi64>& out_ids,
                  Eigen::Ref<RowMajorMatrixXd>& out_distances)
        : tree(tree),
          ids(ids),
          wanted(wanted),
          queries(queries),
          out_ids(out_ids),
          out_distances(out_distances),
          sorted(std::min(wanted, kLargestSortedList)),
          heap(wanted > kLargestSortedList ? wanted : 0),
          gathered(queries.cols()) {}

    // Answers query `row`, calling `on_visit()` for every visited node.
    template <typename OnVisit>
    void answer(Index row, OnVisit& on_visit) {
        const double* query = queries.data() + row * queries.outerStride();
        if (queries.innerStride() != 1) {
            // The searches read a query's coordinates side by side.
            for (Index c = 0; c < queries.cols(); ++c) gathered[c] = queries(row, c);
            query = gathered.data();
        }
        if (wanted == 1) {
            Nearest best;
            search_tree<Dimension>(
                tree, query,
                [&](Slot slot, double distance) {
                    best.offer(slot, distance);
                    on_visit();
                },
                [&](double plane_distance) { return best.must_search(plane_distance); });
            write(row, 0, Candidate{best.distance, best.slot});
        } else if (wanted <= kLargestSortedList) {
            sorted.clear();
            k_nearest_search<Dimension>(tree, query, sorted, on_visit);
            write_all(row, sorted.sorted(on_visit), sorted.count());
        } else {
            heap.clear();
            k_nearest_search<Dimension>(tree, query, heap, on_visit);
            write_all(row, heap.sorted(on_visit), heap.count());
        }
        // Columns past the stored states: no node, infinitely far.
        for (Index column = wanted; column < out_ids.cols(); ++column) {
            out_ids(row, column) = -1;
            out_distances(row, column) = kInfinity;
        }
    }

  private:
    void write(Index row, Index column, const Candidate& found) {
        out_ids(row, column) = ids[static_cast<std::size_t>(found.slot)];
        out_distances(row, column) = found.distance;
    }
    void write_all(Index row, const Candidate* found, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) write(row, static_cast<Index>(i), found[i]);
    }

    const TreeView& tree;
    const std::vector<std::int32_t>& ids;
    const int wanted;
    const kdTree::QueriesView& queries;
    Eigen::Ref<RowMajorMatrixXi64>& out_ids;
    Eigen::Ref<RowMajorMatrixXd>& out_distances;
    SortedList sorted;         // for k up to kLargestSortedList
    HeapList heap;             // for larger k
    Eigen::VectorXd gathered;  // the current query, when its coordinates are not adjacent
};

// Shared progress of one batch: the next unclaimed query, a stop request, and the first
// failure of a worker thread.
struct BatchProgress {
    std::atomic<Index> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;

    void fail(std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::move(error);
        stop = true;
    }
};

// Consecutive searches in the same part of the tree find its nodes still in cache, so a batch
// is answered in the order of the subtree each query descends into first. The order changes
// how long a batch takes, never its answers. Returns the query rows in that order.
std::vector<Index> locality_order(const TreeView& tree, Index n_slots,
                                  const kdTree::QueriesView& queries) {
    // Buckets of slots the size of a small subtree: a subtree built from a matrix holds a
    // stretch of slots, so its queries end up together.
    constexpr int kSubtreeLevels = 12;
    constexpr Index kMostBuckets = Index{1} << 12;
    Index levels = 0;
    while ((Index{2} << (levels + kSubtreeLevels)) <= n_slots) ++levels;
    const Index buckets = std::min(kMostBuckets, n_slots);
    const Index n_queries = queries.rows();
    const Index state_size = queries.cols();
    std::vector<Index> order(static_cast<std::size_t>(n_queries));
    if (n_queries <= kBatchChunk) {
        // Too few queries to gain from any order, and sorting them would cost more than they
        // do: a roadmap's builder asks one at a time.
        for (Index row = 0; row < n_queries; ++row) order[static_cast<std::size_t>(row)] = row;
        return order;
    }

    std::vector<std::uint32_t> bucket_of(static_cast<std::size_t>(n_queries));
    std::vector<Index> counts(static_cast<std::size_t>(buckets) + 1, 0);
    for (Index row = 0; row < n_queries; ++row) {
        Slot node = tree.root;
        Index axis = 0;
        for (Index level = 0; level < levels; ++level) {
            const bool go_left = queries(row, axis) < tree.state(node)[axis];
            const Slot child = tree.children(node)[go_left ? 0 : 1];
            if (child == kNoSlot) break;
            node = child;
            if (++axis == state_size) axis = 0;
        }
        const auto bucket =
            static_cast<std::uint32_t>(static_cast<Index>(node) * buckets / n_slots);
        bucket_of[static_cast<std::size_t>(row)] = bucket;
        ++counts[bucket + 1];
    }
    for (Index b = 0; b < buckets; ++b) counts[b + 1] += counts[b];
    for (Index row = 0; row < n_queries; ++row) {
        order[static_cast<std::size_t>(counts[bucket_of[static_cast<std::size_t>(row)]]++)] = row;
    }
    return order;
}

}  // namespace

void kdTree::k_nearest_batch(const QueriesView& queries, int k, Eigen::Ref<RowMajorMatrixXi64> ids,
                             Eigen::Ref<RowMajorMatrixXd> squared_distances, int workers,
                             const Checkpoint& checkpoint) const {
    const ReadGuard guard(readers_);
    if (empty()) throw EmptyTreeException();
    refuse_wrong_query_size(queries.cols(), state_size_);
    if (k < 1) throw std::invalid_argument("k_nearest_batch: k must be at least 1");
    if (workers == 0 || workers < -1) {
        throw std::invalid_argument("k_nearest_batch: workers must be -1 or at least 1");
    }
    const Index n_queries = queries.rows();
    if (ids.rows() != n_queries || ids.cols() != k || squared_distances.rows() != n_queries ||
        squared_distances.cols() != k) {
        throw std::invalid_argument(
            "k_nearest_batch: the outputs must have one row per query and k columns");
    }
    if (queries.hasNaN()) {
        throw std::invalid_argument("k_nearest_batch: queries must not contain NaN");
    }
    if (n_queries == 0) return;

    const int wanted = std::min(k, n_states_);
    const TreeView tree = kdTreeAccess::view(*this);
    const std::vector<Index> order = locality_order(tree, n_states_, queries);
    const Index chunks = (n_queries + kBatchChunk - 1) / kBatchChunk;
    Index threads = workers == -1 ? static_cast<Index>(std::thread::hardware_concurrency())
                                  : static_cast<Index>(workers);
    threads = std::max<Index>(1, std::min(threads, chunks));

    with_dimension(state_size_, [&](auto dimension) {
        constexpr int kDimension = decltype(dimension)::value;
        BatchProgress progress;

        // A helper thread gives up its query as soon as it sees the batch stopped.
        const auto run_helper = [&] {
            try {
                BatchAnswerer<kDimension> answerer(tree, ids_, wanted, queries, ids,
                                                   squared_distances);
                const auto check_stop = [&] {
                    if (progress.stop.load(std::memory_order_relaxed)) throw BatchStopped{};
                };
                VisitCounter<decltype(check_stop)> on_visit{check_stop};
                while (!progress.stop.load(std::memory_order_relaxed)) {
                    const Index first = progress.next.fetch_add(kBatchChunk);
                    if (first >= n_queries) break;
                    const Index last = std::min(first + kBatchChunk, n_queries);
                    for (Index i = first; i < last; ++i) answerer.answer(order[i], on_visit);
                }
            } catch (const BatchStopped&) {
            } catch (...) {
                progress.fail(std::current_exception());
            }
        };

        std::vector<std::thread> helpers;
        try {
            helpers.reserve(static_cast<std::size_t>(threads - 1));
            for (Index t = 1; t < threads; ++t) helpers.emplace_back(run_helper);

            // The calling thread answers queries too, and alone calls the checkpoint: after
            // every kBatchCheckpointQueries of its own answers, and every few thousand
            // visited nodes within a long query.
            BatchAnswerer<kDimension> answerer(tree, ids_, wanted, queries, ids, squared_distances);
            const auto call_checkpoint = [&] {
                if (checkpoint) checkpoint();
                if (progress.stop.load(std::memory_order_relaxed)) throw BatchStopped{};
            };
            VisitCounter<decltype(call_checkpoint)> on_visit{call_checkpoint};
            Index answered = 0;
            while (!progress.stop.load(std::memory_order_relaxed)) {
                const Index first = progress.next.fetch_add(kBatchChunk);
                if (first >= n_queries) break;
                const Index last = std::min(first + kBatchChunk, n_queries);
                for (Index i = first; i < last; ++i) answerer.answer(order[i], on_visit);
                answered += last - first;
                if (answered >= kBatchCheckpointQueries) {
                    answered = 0;
                    call_checkpoint();
                }
            }
        } catch (const BatchStopped&) {
            // A helper failed; its failure is rethrown below.
        } catch (...) {
            progress.fail(std::current_exception());
        }
        for (std::thread& helper : helpers) helper.join();
        if (progress.failure) std::rethrow_exception(progress.failure);
    });
}
