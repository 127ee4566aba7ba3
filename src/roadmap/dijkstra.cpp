#include "roadmap/dijkstra.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "roadmap/exceptions.hpp"

// The search runs over the roadmap's dense node indices instead of keying its tables by state.
// Equal states may be stored with zeros of opposite signs, and a path reports each state as the
// vector its expanding frontier entry carried: the row by which that node was last reached.
// With non-negative costs only the latest entry of a node can relax anything (an outdated one
// costs more than the node's final distance), so that row is the one its arrival records.

namespace {

using Eigen::Index;

// No node: the start's arrival, and the goal when it is not stored.
constexpr int kNoNode = -1;

struct FrontierEntry {
    double cost;
    int node;
};

// a goes after b when it costs more. The frontier never compares states, so ties are settled
// by the heap's own sift order, which fixes which of several equal-cost paths is found.
struct CostsMore {
    bool operator()(const FrontierEntry& a, const FrontierEntry& b) const {
        return a.cost > b.cost;
    }
};

using Frontier = std::priority_queue<FrontierEntry, std::vector<FrontierEntry>, CostsMore>;

// How a node's current best path arrives: from node `from`, through row `row` of its list.
struct Arrival {
    int from = kNoNode;
    int row = 0;
};

// What the search knows of a node: its least cost so far and how that path arrives. Kept
// together so that a relaxation touches one place in memory.
struct Reached {
    double distance = std::numeric_limits<double>::infinity();
    Arrival arrival;
};

// Starts loading memory that is about to be read.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
    if (address != nullptr) __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// How often a long search lets its caller stop it: rarely enough to cost nothing measurable,
// often enough to answer within milliseconds.
constexpr std::size_t kPopsPerCheckpoint = 4096;

std::string describe(const Eigen::VectorXd& state) {
    std::ostringstream text;
    text << '[';
    for (Index i = 0; i < state.size(); ++i) text << (i > 0 ? ", " : "") << state[i];
    text << ']';
    return text.str();
}

void check_sizes(const Roadmap& roadmap, const Eigen::VectorXd& start,
                 const Eigen::VectorXd& goal) {
    if (start.size() != goal.size()) {
        throw BadStateSizeException("dijkstra: start has " + std::to_string(start.size()) +
                                    " coordinates but goal has " + std::to_string(goal.size()));
    }
    if (roadmap.n_states() > 0 && start.size() != roadmap.state_size()) {
        throw BadStateSizeException(
            "dijkstra: start and goal have " + std::to_string(start.size()) +
            " coordinates but the roadmap's states have " + std::to_string(roadmap.state_size()));
    }
}

std::invalid_argument negative_cost(const Roadmap& roadmap, int node_index, std::size_t row) {
    const Eigen::Map<const Eigen::VectorXd> state(roadmap.state_data(node_index),
                                                  roadmap.state_size());
    std::ostringstream message;
    message << "dijkstra: edge of negative cost " << roadmap.edges(node_index).costs[row]
            << " from " << describe(state) << " to "
            << describe(roadmap.neighbor_row(node_index, row));
    return std::invalid_argument(message.str());
}

Eigen::MatrixXd build_path(const Roadmap& roadmap, const Eigen::VectorXd& start,
                           const Eigen::VectorXd& goal, int start_node, int goal_node,
                           const std::vector<Reached>& reached) {
    std::vector<int> between;  // from the goal's side back towards the start
    for (int node = reached[goal_node].arrival.from; node != start_node;
         node = reached[node].arrival.from) {
        between.push_back(node);
    }
    const Index rows = static_cast<Index>(between.size()) + 2;
    Eigen::MatrixXd path(rows, start.size());
    path.row(0) = start.transpose();
    for (Index r = 1; r + 1 < rows; ++r) {
        const Arrival arrival = reached[between[static_cast<std::size_t>(rows - 2 - r)]].arrival;
        path.row(r) = roadmap.neighbor_row(arrival.from, arrival.row).transpose();
    }
    path.row(rows - 1) = goal.transpose();
    return path;
}

// The frontier that the search's tie order is defined by: a binary heap, popped and pushed as
// a standard-library priority queue pops and pushes.
class BinaryFrontier {
  public:
    explicit BinaryFrontier(std::size_t expected) {
        std::vector<FrontierEntry> storage;
        storage.reserve(expected);
        heap_ = Frontier(CostsMore{}, std::move(storage));
    }
    bool empty() const { return heap_.empty(); }
    void push(double cost, std::int32_t node) { heap_.push({cost, node}); }
    FrontierEntry pop() {
        const FrontierEntry top = heap_.top();
        heap_.pop();
        return top;
    }
    // The binary heap settles ties itself.
    bool tied(double) const { return false; }

  private:
    Frontier heap_;
};

// A faster frontier for the usual case of distinct costs: a radix heap over the bits of the
// costs, which for non-negative doubles order like the costs. While no two entries of least cost
// are in it at once, every frontier pops the same entries in the same order, so the search
// takes the same course. `tied` reports when that may not hold; the search is then run again
// with the binary heap, whose order settles the ties.
class RadixFrontier {
  public:
    RadixFrontier() {
        for (std::vector<Entry>& bucket : buckets_) bucket.reserve(kInitialBucketRoom);
    }
    bool empty() const { return size_ == 0; }
    void push(double cost, std::int32_t node) {
        const std::uint64_t key = key_of(cost);
        buckets_[bucket_of(key)].push_back({key, node});
        ++size_;
    }
    FrontierEntry pop() {
        if (buckets_[0].empty()) {
            std::size_t i = 1;
            while (buckets_[i].empty()) ++i;
            std::uint64_t least = buckets_[i].front().key;
            for (const Entry& entry : buckets_[i]) least = std::min(least, entry.key);
            last_ = least;
            for (const Entry& entry : buckets_[i]) buckets_[bucket_of(entry.key)].push_back(entry);
            buckets_[i].clear();
        }
        const Entry entry = buckets_[0].back();
        buckets_[0].pop_back();
        --size_;
        const bool repeated = popped_any_ && entry.key == previous_;
        tie_seen_ = tie_seen_ || repeated;
        popped_any_ = true;
        previous_ = entry.key;
        double cost = 0.0;
        std::memcpy(&cost, &entry.key, sizeof cost);
        return {cost, entry.node};
    }
    // Whether two entries of equal least cost were ever in the frontier together, counting one
    // of `cost` that was just popped and any other of that cost still waiting.
    bool tied(double cost) const {
        return tie_seen_ || (!buckets_[0].empty() && buckets_[0].back().key == key_of(cost));
    }

  private:
    struct Entry {
        std::uint64_t key;
        std::int32_t node;
    };
    // Room each bucket starts with, so that a search seldom grows one entry by entry.
    static constexpr std::size_t kInitialBucketRoom = 16;

    static std::uint64_t key_of(double cost) {
        const double positive = cost + 0.0;  // never -0.0, whose bits would sort last
        std::uint64_t key = 0;
        std::memcpy(&key, &positive, sizeof key);
        return key;
    }
    // Bucket 0 holds the keys equal to the last least key; bucket b those that first differ
    // from it at bit b - 1.
    std::size_t bucket_of(std::uint64_t key) const {
        return key == last_ ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(key ^ last_));
    }

    std::array<std::vector<Entry>, 65> buckets_;
    std::uint64_t last_ = 0;
    std::size_t size_ = 0;
    std::uint64_t previous_ = 0;
    bool popped_any_ = false;
    bool tie_seen_ = false;
};

enum class SearchEnd { kReachedGoal, kExhausted, kTied };

// Dijkstra's search from `start_node` until `goal_node` is popped, filling `reached`, which
// must come in reset.
template <typename FrontierType>
SearchEnd search(const Roadmap& roadmap, int start_node, int goal_node, FrontierType& frontier,
                 std::vector<Reached>& reached, const Checkpoint& checkpoint) {
    reached[static_cast<std::size_t>(start_node)].distance = 0.0;
    frontier.push(0.0, start_node);
    std::size_t until_checkpoint = kPopsPerCheckpoint;
    while (!frontier.empty()) {
        if (--until_checkpoint == 0) {
            call_checkpoint(checkpoint);
            until_checkpoint = kPopsPerCheckpoint;
        }
        const FrontierEntry current = frontier.pop();
        // Tested when popped, not when pushed, so the path found is a least-cost one.
        if (current.node == goal_node) {
            return frontier.tied(current.cost) ? SearchEnd::kTied : SearchEnd::kReachedGoal;
        }
        // An outdated entry (its node was pushed again at a lower cost) is popped in its turn
        // like any other, but walking its edges would change nothing: its node was expanded
        // at that lower cost before, so every candidate is at least what that expansion left,
        // and any negative cost among them was met there already.
        if (current.cost > reached[static_cast<std::size_t>(current.node)].distance) continue;
        const EdgeLists::View edges = roadmap.edges(current.node);
        for (std::size_t i = 0; i < edges.size; ++i) {
            const double cost = edges.costs[i];
            // A negative cost would let the two ends of its edge lower each other for ever.
            if (cost < 0.0) throw negative_cost(roadmap, current.node, i);
            const double candidate = current.cost + cost;
            const std::size_t target = static_cast<std::size_t>(edges.targets[i]);
            // Strict: among equally cheap ways to a state the first one found stays, and NaN
            // or infinite candidates never relax.
            if (reached[target].distance > candidate) {
                reached[target] = {candidate, {current.node, static_cast<int>(i)}};
                frontier.push(candidate, static_cast<std::int32_t>(target));
                // Each node's edges lie apart from the others'; loading those of a node when
                // it enters the frontier hides most of the wait for them when it is expanded.
                const EdgeLists::View upcoming = roadmap.edges(static_cast<int>(target));
                prefetch(upcoming.targets);
                prefetch(upcoming.costs);
            }
        }
    }
    return frontier.tied(0.0) ? SearchEnd::kTied : SearchEnd::kExhausted;
}

}  // namespace

Eigen::MatrixXd dijkstra(const Roadmap& roadmap, const Eigen::VectorXd& start,
                         const Eigen::VectorXd& goal, const Checkpoint& checkpoint) {
    check_sizes(roadmap, start, goal);
    if ((start.array() == goal.array()).all()) return start.transpose();
    const std::optional<int> found_start = roadmap.find_index(start);
    if (!found_start) throw MissingStateRoadmapException();
    const int start_node = *found_start;
    // A goal that is not stored is never popped: the search then ends with an empty frontier.
    const int goal_node = roadmap.find_index(goal).value_or(kNoNode);

    const std::size_t n = static_cast<std::size_t>(roadmap.n_states());
    std::vector<Reached> reached(n);
    SearchEnd end = SearchEnd::kTied;
    {
        RadixFrontier fast;
        end = search(roadmap, start_node, goal_node, fast, reached, checkpoint);
    }
    if (end == SearchEnd::kTied) {
        std::fill(reached.begin(), reached.end(), Reached{});
        BinaryFrontier exact(n);
        end = search(roadmap, start_node, goal_node, exact, reached, checkpoint);
    }
    if (end == SearchEnd::kExhausted) return Eigen::MatrixXd(0, 0);
    return build_path(roadmap, start, goal, start_node, goal_node, reached);
}
