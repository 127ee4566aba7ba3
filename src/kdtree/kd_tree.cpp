#include "kdtree/kd_tree.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

// Every walk below iterates with an explicit stack instead of recursing: a tree grown by
// appends in sorted order is a single chain as deep as the tree is large, and one native
// frame per level would overflow the stack of a Python thread long before memory runs out.

using Index = Eigen::Index;
using Slot = std::int32_t;

namespace {

constexpr Slot kNoSlot = -1;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Construction calls its checkpoint after this many element reads and comparisons.
constexpr std::size_t kBuildCheckpointSteps = std::size_t{1} << 16;
// Queries call their checkpoint after this many visited nodes.
constexpr std::uint32_t kQueryCheckpointVisits = 4096;
// Up to this many wanted neighbours, a sorted array with shifting insertion beats a heap.
constexpr int kLargestSortedList = 64;
// Queries handed to a batch worker at a time: large enough to make the shared counter cheap,
// small enough to keep the threads busy to the end.
constexpr Index kBatchChunk = 64;

// Child slots are kept in the double that follows a node's state; copying the bytes is the
// well-defined way to read and write them there.
static_assert(sizeof(std::array<Slot, 2>) == sizeof(double), "two slots fill one double");

std::array<Slot, 2> read_children(const double* packed) {
    std::array<Slot, 2> children;
    std::memcpy(children.data(), packed, sizeof children);
    return children;
}

void write_children(double* packed, const std::array<Slot, 2>& children) {
    std::memcpy(packed, children.data(), sizeof children);
}

// What the searches read: flat arrays, no ownership.
struct TreeView {
    const double* records;
    Index state_size;
    Slot root;

    const double* state(Slot slot) const {
        return records + static_cast<std::size_t>(slot) * static_cast<std::size_t>(state_size + 1);
    }
    std::array<Slot, 2> children(Slot slot) const {
        return read_children(state(slot) + state_size);
    }
};

// Distance used everywhere in the tree; no square root is ever taken. Computed as the squared
// norm of the difference, with a fixed size where the state size is known at compile time:
// both forms add the squares in the same order, so every path finds bit-identical distances.
template <int Dimension>
double squared_distance(const double* query, const double* state, Index size) {
    if constexpr (Dimension == Eigen::Dynamic) {
        return (Eigen::Map<const Eigen::VectorXd>(query, size) -
                Eigen::Map<const Eigen::VectorXd>(state, size))
            .squaredNorm();
    } else {
        using Vector = Eigen::Matrix<double, Dimension, 1>;
        return (Eigen::Map<const Vector>(query) - Eigen::Map<const Vector>(state)).squaredNorm();
    }
}

// Runs `run` with the state size as a compile-time constant where a specialised search exists.
template <typename Run>
decltype(auto) with_dimension(Index state_size, Run&& run) {
    switch (state_size) {
        case 2:
            return run(std::integral_constant<int, 2>{});
        case 3:
            return run(std::integral_constant<int, 3>{});
        default:
            return run(std::integral_constant<int, Eigen::Dynamic>{});
    }
}

// A far subtree waiting for its test. It is searched only if, once everything pushed after
// it has been searched, the squared distance to its parent's splitting plane still passes
// the search's bound; -infinity passes any bound.
struct PendingSubtree {
    double plane_distance;
    Slot slot;
    std::int32_t axis;  // splitting axis of `slot`: its depth modulo the state size
};

// A stack that lives on the native stack while the search stays shallow, as it does in any
// balanced tree, and spills to the heap only for degenerate, chain-like trees.
class PendingStack {
  public:
    bool empty() const { return size == 0 && spill.empty(); }

    void push(const PendingSubtree& step) {
        if (spill.empty() && size < kInlineSteps) {
            steps[size++] = step;
        } else {
            spill.push_back(step);
        }
    }

    PendingSubtree pop() {
        if (!spill.empty()) {
            const PendingSubtree step = spill.back();
            spill.pop_back();
            return step;
        }
        return steps[--size];
    }

  private:
    static constexpr std::size_t kInlineSteps = 128;  // about twice the height of 2^64 states
    std::array<PendingSubtree, kInlineSteps> steps;
    std::size_t size = 0;
    std::vector<PendingSubtree> spill;
};

// Walks the tree in the order node, near subtree, far subtree (if the bound still allows),
// calling `examine(slot, distance)` on every visited node. `must_search` tells from a
// squared distance to a splitting plane whether the far side can still matter; it is asked
// only after the near side has been searched.
template <int Dimension, typename Examine, typename MustSearch>
void search_tree(const TreeView& tree, const double* query, Examine&& examine,
                 MustSearch&& must_search) {
    const Index state_size = Dimension == Eigen::Dynamic ? tree.state_size : Dimension;
    PendingStack stack;
    stack.push({-kInfinity, tree.root, 0});
    while (!stack.empty()) {
        const PendingSubtree pending = stack.pop();
        if (!must_search(pending.plane_distance)) continue;
        Slot node = pending.slot;
        Index axis = pending.axis;
        while (true) {
            const double* state = tree.state(node);
            examine(node, squared_distance<Dimension>(query, state, state_size));
            const double split = state[axis];
            const double coordinate = query[axis];
            // Strictly below the split goes left; a query on the plane searches right first.
            const bool go_left = coordinate < split;
            const std::array<Slot, 2> children = tree.children(node);
            const Slot near = children[go_left ? 0 : 1];
            const Slot far = children[go_left ? 1 : 0];
            const Index next_axis = axis + 1 == state_size ? 0 : axis + 1;
            if (near != kNoSlot) {
                if (far != kNoSlot) {
                    const double gap = coordinate - split;
                    stack.push({gap * gap, far, static_cast<std::int32_t>(next_axis)});
                }
                node = near;
            } else if (far != kNoSlot) {
                // With no near child the far child is searched without a test.
                node = far;
            } else {
                break;
            }
            axis = next_axis;
        }
    }
}

// The nearest node so far. Only a strictly closer node replaces it: ties keep the first met.
// The first node met is always taken, so a query whose squared distances overflow to
// infinity still gets an answer.
struct Nearest {
    double distance = kInfinity;
    Slot slot = kNoSlot;

    void offer(Slot candidate, double candidate_distance) {
        if (slot == kNoSlot || candidate_distance < distance) {
            distance = candidate_distance;
            slot = candidate;
        }
    }
    bool must_search(double plane_distance) const { return plane_distance < distance; }
};

struct Candidate {
    double distance;  // squared distance from the query
    Slot slot;
};

// The k best candidates so far, nearest first, in a sorted array. A candidate as far as the
// current k-th is not admitted; among equal distances the newcomer goes behind those already
// listed. While fewer than k are listed every candidate is admitted and every far subtree
// stays in play, so a query whose squared distances overflow still gets k answers.
class SortedList {
  public:
    explicit SortedList(int k) : k(static_cast<std::size_t>(k)) {}

    void clear() { size = 0; }
    bool full() const { return size == k; }
    bool must_search(double plane_distance) const {
        return !full() || plane_distance < slots[size - 1].distance;
    }

    void offer(Slot slot, double distance) {
        std::size_t i = size;
        if (full()) {
            if (!(distance < slots[size - 1].distance)) return;
            --i;  // the last candidate drops out
        } else {
            ++size;
        }
        // Shift the farther candidates up, keeping equal ones ahead of the newcomer.
        while (i > 0 && slots[i - 1].distance > distance) {
            slots[i] = slots[i - 1];
            --i;
        }
        slots[i] = Candidate{distance, slot};
    }

    // The listed candidates, nearest first.
    template <typename OnStep>
    const Candidate* sorted(OnStep&) const {
        return slots.data();
    }
    std::size_t count() const { return size; }

  private:
    std::size_t k;
    std::size_t size = 0;
    std::array<Candidate, kLargestSortedList> slots;  // ascending by distance, then by arrival
};

// The same selection as SortedList for large k, in a heap: the k candidates that come first
// by (distance, arrival), which is exactly what the sorted array keeps, at a logarithmic cost
// per admitted candidate instead of a linear one.
class HeapList {
  public:
    explicit HeapList(int k) : k(static_cast<std::size_t>(k)) { entries.reserve(this->k); }

    void clear() {
        entries.clear();
        arrivals = 0;
    }
    bool full() const { return entries.size() == k; }
    bool must_search(double plane_distance) const {
        return !full() || plane_distance < entries.front().distance;
    }

    void offer(Slot slot, double distance) {
        const std::uint64_t arrival = arrivals++;
        if (full()) {
            if (!(distance < entries.front().distance)) return;
            std::pop_heap(entries.begin(), entries.end(), comes_first);
            entries.back() = Entry{distance, arrival, slot};
        } else {
            entries.push_back(Entry{distance, arrival, slot});
        }
        std::push_heap(entries.begin(), entries.end(), comes_first);
    }

    // The kept candidates, nearest first; leaves the heap unusable until cleared. Sorting many
    // takes a while, so each comparison counts as a step.
    template <typename OnStep>
    const Candidate* sorted(OnStep& on_step) {
        std::sort_heap(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            on_step();
            return comes_first(a, b);
        });
        result.clear();
        for (const Entry& entry : entries) result.push_back(Candidate{entry.distance, entry.slot});
        return result.data();
    }
    std::size_t count() const { return entries.size(); }

  private:
    struct Entry {
        double distance;
        std::uint64_t arrival;
        Slot slot;
    };
    static bool comes_first(const Entry& a, const Entry& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.arrival < b.arrival);
    }

    std::size_t k;
    std::uint64_t arrivals = 0;
    std::vector<Entry> entries;  // a max-heap: the last to keep on top
    std::vector<Candidate> result;
};

// Counts the steps of a query (visited nodes, comparisons while sorting the answers) and calls
// a hook every kQueryCheckpointVisits of them.
template <typename Hook>
struct VisitCounter {
    Hook hook;
    std::uint32_t visits = 0;

    void operator()() {
        if (++visits == kQueryCheckpointVisits) {
            visits = 0;
            hook();
        }
    }
};

// Runs a k-nearest search with `list`, calling `on_visit()` for every visited node.
template <int Dimension, typename List, typename OnVisit>
void k_nearest_search(const TreeView& tree, const double* query, List& list, OnVisit& on_visit) {
    search_tree<Dimension>(
        tree, query,
        [&](Slot slot, double distance) {
            list.offer(slot, distance);
            on_visit();
        },
        [&](double plane_distance) { return list.must_search(plane_distance); });
}

// Builds the subtree over one range of `work` at a time. The node of a range of n states is
// the one that a sort on the axis would put at position n / 2; nth_element finds it without
// sorting the whole range. Each element carries what the comparisons read: all coordinates
// where the state size is a compile-time constant, otherwise its key on the current axis,
// gathered afresh for each range. Either way the moves and comparisons are exactly those of
// the same selection on the row indices alone, so the tree's shape, ties included, does not
// depend on this.
template <int Dimension>
class Builder {
    static constexpr bool kCarriesState = Dimension != Eigen::Dynamic;

  public:
    struct Element {
        std::array<double, kCarriesState ? Dimension : 1> x;  // the state, or the current key
        std::int32_t row;
    };

    Builder(const kdTree::StatesView& states, const Checkpoint& checkpoint)
        : states(states), checkpoint(checkpoint) {
        // Filled an element at a time: first touching the pages of a large array takes long
        // enough to be worth stopping.
        const auto rows = static_cast<std::size_t>(states.rows());
        work.reserve(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            Element element{};
            element.row = static_cast<std::int32_t>(i);
            if constexpr (kCarriesState) {
                for (int c = 0; c < Dimension; ++c) {
                    element.x[static_cast<std::size_t>(c)] = states(static_cast<Index>(i), c);
                }
            }
            work.push_back(element);
            advance(1);
        }
    }

    // Builds the subtree over work[first, last): the slot of a node is its final position in
    // `work`, and the node of a range is the middle one (see link_ranges).
    void build(std::size_t first, std::size_t last, Index depth) {
        if (first == last) return;
        const std::size_t middle = first + (last - first) / 2;
        if (last - first > 1) {
            const Index axis = depth % states.cols();
            std::size_t key = static_cast<std::size_t>(axis);
            if constexpr (!kCarriesState) {
                const double* column = states.data() + axis * states.outerStride();
                const Index row_stride = states.innerStride();
                for (std::size_t i = first; i < last; ++i) {
                    work[i].x[0] = column[work[i].row * row_stride];
                }
                advance(last - first);
                key = 0;
            }
            select(first, middle, last, key);
        }
        // A balanced tree is at most about 31 levels deep, so recursing here is safe.
        build(first, middle, depth + 1);
        build(middle + 1, last, depth + 1);
    }

    // Appends the row index of the state at each slot to `rows`; the working array is released.
    void take_rows(std::vector<std::int32_t>& rows) {
        for (const Element& element : work) {
            rows.push_back(element.row);
            advance(1);
        }
        std::vector<Element>().swap(work);
    }

  private:
    // Ranges this large take long enough that their selection counts its comparisons.
    static constexpr std::size_t kCountedRange = kBuildCheckpointSteps;

    void select(std::size_t first, std::size_t middle, std::size_t last, std::size_t key) {
        const auto begin = work.begin();
        const auto by_key = [key](const Element& a, const Element& b) {
            return a.x[key] < b.x[key];
        };
        if (checkpoint && last - first >= kCountedRange) {
            std::nth_element(begin + static_cast<std::ptrdiff_t>(first),
                             begin + static_cast<std::ptrdiff_t>(middle),
                             begin + static_cast<std::ptrdiff_t>(last),
                             [this, &by_key](const Element& a, const Element& b) {
                                 advance(1);
                                 return by_key(a, b);
                             });
        } else {
            std::nth_element(begin + static_cast<std::ptrdiff_t>(first),
                             begin + static_cast<std::ptrdiff_t>(middle),
                             begin + static_cast<std::ptrdiff_t>(last), by_key);
            // A selection takes a few comparisons per element.
            advance(4 * (last - first));
        }
    }

    // Counts `steps` more steps of work and calls the checkpoint every kBuildCheckpointSteps.
    void advance(std::size_t steps) {
        done += steps;
        if (done >= kBuildCheckpointSteps) {
            done = 0;
            if (checkpoint) checkpoint();
        }
    }

    const kdTree::StatesView& states;
    const Checkpoint& checkpoint;
    std::vector<Element> work;
    std::size_t done = 0;  // steps (element reads, comparisons) since the last checkpoint
};

void refuse_wrong_query_size(Index size, int state_size) {
    if (size != state_size) throw BadStateSizeException();
}

// Refuses a tree too large for the memory at hand, naming its size (a std::bad_alloc, so that
// Python sees a MemoryError).
class NotEnoughMemory : public std::bad_alloc {
  public:
    explicit NotEnoughMemory(const std::string& message)
        : message(std::make_shared<const std::string>(message)) {}
    const char* what() const noexcept override { return message->c_str(); }

  private:
    std::shared_ptr<const std::string> message;  // shared so that copying cannot throw
};

// Thrown inside a batch worker to abandon its current query when the batch is stopped.
struct BatchStopped {};

}  // namespace

// Grants the free search routines above a read-only view of the flat arrays.
struct kdTreeAccess {
    static TreeView view(const kdTree& tree) {
        return TreeView{tree.records_.data(), tree.state_size_, tree.root_};
    }
};

std::array<Slot, 2> kdTree::children_of(Slot slot) const {
    return read_children(state_at(slot) + state_size_);
}

void kdTree::set_child(Slot slot, int side, Slot child) {
    double* packed = records_.data() + static_cast<std::size_t>(slot) * record_size() + state_size_;
    std::array<Slot, 2> children = read_children(packed);
    children[static_cast<std::size_t>(side)] = child;
    write_children(packed, children);
}

kdTree::kdTree(const StatesView& states, const Checkpoint& checkpoint) {
    if (states.rows() == 0) return;
    if (states.cols() == 0) {
        throw std::invalid_argument("KD_Tree: states must have at least one coordinate");
    }
    // Node slots and ids are 32-bit, and the coordinates must be addressable as one array.
    const auto max_rows = static_cast<Index>(std::numeric_limits<std::int32_t>::max());
    if (states.rows() > max_rows || states.cols() > std::numeric_limits<int>::max() ||
        states.rows() > static_cast<Index>(records_.max_size()) / (states.cols() + 1)) {
        throw std::length_error("KD_Tree: too many states");
    }
    const Index rows = states.rows();
    const Index cols = states.cols();
    // Everything the tree keeps is reserved first, so that what cannot be held is refused at
    // once, before any long pass over the states; reserved pages take no memory until written.
    // The working array of the build is smaller than what is kept.
    const auto refuse_size = [&] {
        throw NotEnoughMemory("KD_Tree: not enough memory for " + std::to_string(rows) +
                              " states of " + std::to_string(cols) + " coordinates");
    };
    try {
        ids_.reserve(static_cast<std::size_t>(rows));
        records_.reserve(static_cast<std::size_t>(rows * (cols + 1)));
    } catch (const std::bad_alloc&) {
        refuse_size();
    }
    // Checked a stretch at a time, so that even this first look at many states can be stopped.
    for (Index c = 0; c < states.cols(); ++c) {
        for (Index first = 0; first < states.rows(); first += kBuildCheckpointSteps) {
            const Index length = std::min<Index>(kBuildCheckpointSteps, states.rows() - first);
            if (!states.col(c).segment(first, length).allFinite()) {
                throw std::invalid_argument("KD_Tree: states must not contain NaN or infinity");
            }
            if (checkpoint) checkpoint();
        }
    }

    with_dimension(cols, [&](auto dimension) {
        std::optional<Builder<decltype(dimension)::value>> builder;
        try {
            builder.emplace(states, checkpoint);
        } catch (const std::bad_alloc&) {
            refuse_size();
        }
        builder->build(0, static_cast<std::size_t>(rows), 0);
        builder->take_rows(ids_);
    });

    // Copy each state to its slot, so that every subtree's states lie together.
    for (Index slot = 0; slot < rows; ++slot) {
        const Index row = ids_[static_cast<std::size_t>(slot)];
        for (Index c = 0; c < cols; ++c) records_.push_back(states(row, c));
        records_.push_back(0.0);
        if ((slot & static_cast<Index>(kBuildCheckpointSteps - 1)) == 0 && checkpoint) {
            checkpoint();
        }
    }
    state_size_ = static_cast<int>(cols);
    root_ = link_ranges(0, static_cast<Slot>(rows));
    n_states_ = static_cast<int>(rows);
}

kdTree::Slot kdTree::link_ranges(Slot first, Slot last) {
    if (first == last) return kNoSlot;
    // The same ranges as the build: a balanced tree is at most about 31 levels deep.
    const Slot middle = first + (last - first) / 2;
    const Slot left = link_ranges(first, middle);
    const Slot right = link_ranges(middle + 1, last);
    write_children(records_.data() + static_cast<std::size_t>(middle) * record_size() + state_size_,
                   {left, right});
    return middle;
}

kdTree::kdTree(const kdTree& other)
    : state_size_(other.state_size_),
      n_states_(other.n_states_),
      records_(other.records_),
      ids_(other.ids_),
      root_(other.root_) {}

kdTree::kdTree(kdTree&& other) noexcept
    : state_size_(other.state_size_),
      n_states_(other.n_states_),
      records_(std::move(other.records_)),
      ids_(std::move(other.ids_)),
      root_(std::exchange(other.root_, kNoSlot)) {
    other.state_size_ = 0;
    other.n_states_ = 0;
}

kdTree& kdTree::operator=(const kdTree& other) {
    if (this != &other) *this = kdTree(other);
    return *this;
}

kdTree& kdTree::operator=(kdTree&& other) noexcept {
    if (this != &other) {
        state_size_ = std::exchange(other.state_size_, 0);
        n_states_ = std::exchange(other.n_states_, 0);
        records_ = std::move(other.records_);
        ids_ = std::move(other.ids_);
        root_ = std::exchange(other.root_, kNoSlot);
        other.records_.clear();
        other.ids_.clear();
    }
    return *this;
}

kdTree::Slot kdTree::add_slot(const double* state, std::int32_t id) {
    // Grow all arrays before filling any, so that a failed allocation changes nothing.
    const std::size_t slots = ids_.size();
    if (slots == ids_.capacity() || records_.capacity() - records_.size() < record_size()) {
        const std::size_t grown = std::max<std::size_t>(2 * slots, 16);
        records_.reserve(grown * record_size());
        ids_.reserve(grown);
    }
    records_.insert(records_.end(), state, state + state_size_);
    records_.push_back(0.0);
    write_children(&records_.back(), {kNoSlot, kNoSlot});
    ids_.push_back(id);
    return static_cast<Slot>(slots);
}

void kdTree::append_state(const Eigen::VectorXd& state) {
    if (readers_.any()) {
        throw std::runtime_error("append_state: the tree is being read by another thread");
    }
    if (empty()) {
        if (state.size() == 0) {
            throw std::invalid_argument("append_state: a state must have at least one coordinate");
        }
        if (!state.allFinite()) {
            throw std::invalid_argument("append_state: state must not contain NaN or infinity");
        }
        if (state.size() > std::numeric_limits<int>::max()) {
            throw std::length_error("append_state: the state is too long");
        }
        records_.clear();
        ids_.clear();
        state_size_ = static_cast<int>(state.size());
        try {
            root_ = add_slot(state.data(), 0);
        } catch (...) {
            state_size_ = 0;
            throw;
        }
        n_states_ = 1;
        return;
    }
    if (state.size() != state_size_) throw BadStateSizeException();
    if (!state.allFinite()) {
        throw std::invalid_argument("append_state: state must not contain NaN or infinity");
    }
    if (n_states_ == std::numeric_limits<int>::max()) {
        throw std::length_error("append_state: the tree is full");
    }

    Slot node = root_;
    Index axis = 0;
    while (true) {
        // Strictly greater goes left; equal (or not comparable) goes right.
        const int side = state_at(node)[axis] > state[axis] ? 0 : 1;
        const Slot child = children_of(node)[side];
        if (child == kNoSlot) {
            const Slot leaf = add_slot(state.data(), n_states_);
            set_child(node, side, leaf);
            break;
        }
        node = child;
        if (++axis == state_size_) axis = 0;
    }
    ++n_states_;
}

int kdTree::count_states() const { return empty() ? 0 : n_states_; }

Eigen::MatrixXd kdTree::at_depth(int depth) const {
    if (empty()) return Eigen::MatrixXd(0, 0);
    std::vector<Slot> found;
    if (depth >= 0) {
        // Depth-first with the left child on top of the stack lists each level left to right.
        std::vector<std::pair<Slot, int>> stack{{root_, 0}};
        while (!stack.empty()) {
            const auto [node, d] = stack.back();
            stack.pop_back();
            if (d == depth) {
                found.push_back(node);
                continue;
            }
            const std::array<Slot, 2> children = children_of(node);
            if (children[1] != kNoSlot) stack.emplace_back(children[1], d + 1);
            if (children[0] != kNoSlot) stack.emplace_back(children[0], d + 1);
        }
    }
    Eigen::MatrixXd result(static_cast<Index>(found.size()), state_size_);
    for (std::size_t i = 0; i < found.size(); ++i) {
        result.row(static_cast<Index>(i)) =
            Eigen::Map<const Eigen::RowVectorXd>(state_at(found[i]), state_size_);
    }
    return result;
}

void kdTree::check_query(const Eigen::VectorXd& state, const char* function) const {
    if (empty()) throw EmptyTreeException();
    refuse_wrong_query_size(state.size(), state_size_);
    if (state.hasNaN()) {
        throw std::invalid_argument(std::string(function) + ": query must not contain NaN");
    }
}

Eigen::VectorXd kdTree::nearest_neighbor(const Eigen::VectorXd& state) const {
    check_query(state, "nearest_neighbor");
    const TreeView tree = kdTreeAccess::view(*this);
    Nearest best;
    with_dimension(state_size_, [&](auto dimension) {
        search_tree<decltype(dimension)::value>(
            tree, state.data(), [&](Slot slot, double distance) { best.offer(slot, distance); },
            [&](double plane_distance) { return best.must_search(plane_distance); });
    });
    return Eigen::Map<const Eigen::VectorXd>(state_at(best.slot), state_size_);
}

Eigen::MatrixXd kdTree::k_nearest_neighbors(const Eigen::VectorXd& state, int k,
                                            const Checkpoint& checkpoint) const {
    check_query(state, "k_nearest_neighbors");
    if (k < 1) throw std::invalid_argument("k_nearest_neighbors: k must be at least 1");
    const int wanted = std::min(k, n_states_);
    const TreeView tree = kdTreeAccess::view(*this);
    const auto call_checkpoint = [&] {
        if (checkpoint) checkpoint();
    };
    VisitCounter<decltype(call_checkpoint)> on_visit{call_checkpoint};
    const auto fill = [&](const Candidate* found, std::size_t count) {
        Eigen::MatrixXd result(static_cast<Index>(count), state_size_);
        for (std::size_t i = 0; i < count; ++i) {
            result.row(static_cast<Index>(i)) =
                Eigen::Map<const Eigen::RowVectorXd>(state_at(found[i].slot), state_size_);
        }
        return result;
    };
    return with_dimension(state_size_, [&](auto dimension) {
        constexpr int kDimension = decltype(dimension)::value;
        if (wanted <= kLargestSortedList) {
            SortedList list(wanted);
            k_nearest_search<kDimension>(tree, state.data(), list, on_visit);
            return fill(list.sorted(on_visit), list.count());
        }
        HeapList list(wanted);
        k_nearest_search<kDimension>(tree, state.data(), list, on_visit);
        return fill(list.sorted(on_visit), list.count());
    });
}

namespace {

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
    std::vector<Index> order(static_cast<std::size_t>(n_queries));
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

kdTreeArrays kdTree::export_arrays() const {
    kdTreeArrays arrays;
    if (empty()) return arrays;
    const auto n = static_cast<std::size_t>(n_states_);
    arrays.state_size = state_size_;
    arrays.states.resize(n_states_, state_size_);
    arrays.left.resize(n);
    arrays.right.resize(n);
    const auto id_of = [&](Slot slot) {
        return slot == kNoSlot ? kdTreeArrays::kNoNode : ids_[static_cast<std::size_t>(slot)];
    };
    for (std::size_t slot = 0; slot < n; ++slot) {
        const std::int32_t id = ids_[slot];
        arrays.states.row(id) =
            Eigen::Map<const Eigen::RowVectorXd>(state_at(static_cast<Slot>(slot)), state_size_);
        const std::array<Slot, 2> children = children_of(static_cast<Slot>(slot));
        arrays.left[static_cast<std::size_t>(id)] = id_of(children[0]);
        arrays.right[static_cast<std::size_t>(id)] = id_of(children[1]);
    }
    arrays.root = id_of(root_);
    return arrays;
}

namespace {

[[noreturn]] void refuse_arrays(const std::string& reason) {
    throw std::invalid_argument("from_arrays: " + reason);
}

}  // namespace

kdTree kdTree::from_arrays(const kdTreeArrays& arrays) {
    const Index n = arrays.states.rows();
    const Index d = arrays.states.cols();
    if (arrays.state_size < 0 || d != arrays.state_size) {
        refuse_arrays("the states have " + std::to_string(d) + " columns but state_size is " +
                      std::to_string(arrays.state_size));
    }
    if (static_cast<Index>(arrays.left.size()) != n ||
        static_cast<Index>(arrays.right.size()) != n) {
        refuse_arrays("left and right must hold one entry per state");
    }
    if (n == 0) {
        if (arrays.root != kdTreeArrays::kNoNode) refuse_arrays("an empty tree has no root");
        return kdTree();
    }
    if (n > std::numeric_limits<std::int32_t>::max()) refuse_arrays("too many states");
    if (d == 0) refuse_arrays("states must have at least one coordinate");
    if (!arrays.states.allFinite()) refuse_arrays("states must not contain NaN or infinity");
    if (arrays.root < 0 || arrays.root >= n) {
        refuse_arrays("root " + std::to_string(arrays.root) + " is not a node id");
    }
    for (Index id = 0; id < n; ++id) {
        for (const std::int32_t child : {arrays.left[static_cast<std::size_t>(id)],
                                         arrays.right[static_cast<std::size_t>(id)]}) {
            if (child < kdTreeArrays::kNoNode || child >= n) {
                refuse_arrays("node " + std::to_string(id) + " has child " + std::to_string(child) +
                              ", which is not a node id");
            }
        }
    }

    // One depth-first walk checks that every node is reached exactly once and that each lies
    // within the box that its ancestors' splits leave it: at or below a node's coordinate on
    // its axis in its left subtree, at or above it in its right subtree. The walk numbers the
    // nodes in visiting order, which becomes their slot: every subtree then lies together.
    const auto state = [&](std::int32_t id, Index axis) { return arrays.states(id, axis); };
    std::vector<double> low(static_cast<std::size_t>(d), -kInfinity);
    std::vector<double> high(static_cast<std::size_t>(d), kInfinity);
    std::vector<Slot> slot_of(static_cast<std::size_t>(n), kNoSlot);
    std::vector<std::int32_t> order;
    order.reserve(static_cast<std::size_t>(n));

    struct Frame {
        std::int32_t id;
        std::int32_t axis;
        int stage;     // 0: enter, 1: left searched, 2: right searched
        double saved;  // the box bound that the subtree being searched narrowed
    };
    std::vector<Frame> stack{{arrays.root, 0, 0, 0.0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::int32_t id = frame.id;
        const Index axis = frame.axis;
        const Index next_axis = axis + 1 == d ? 0 : axis + 1;
        const double split = state(id, axis);
        if (frame.stage == 0) {
            if (slot_of[static_cast<std::size_t>(id)] != kNoSlot) {
                refuse_arrays("node " + std::to_string(id) + " is reached more than once");
            }
            slot_of[static_cast<std::size_t>(id)] = static_cast<Slot>(order.size());
            order.push_back(id);
            for (Index c = 0; c < d; ++c) {
                const double x = state(id, c);
                if (x < low[static_cast<std::size_t>(c)] || x > high[static_cast<std::size_t>(c)]) {
                    refuse_arrays("node " + std::to_string(id) +
                                  " lies on the wrong side of an ancestor's split");
                }
            }
            frame.stage = 1;
            const std::int32_t left = arrays.left[static_cast<std::size_t>(id)];
            if (left != kdTreeArrays::kNoNode) {
                double& bound = high[static_cast<std::size_t>(axis)];
                frame.saved = bound;
                bound = std::min(bound, split);
                stack.push_back({left, static_cast<std::int32_t>(next_axis), 0, 0.0});
            }
            continue;
        }
        if (frame.stage == 1) {
            if (arrays.left[static_cast<std::size_t>(id)] != kdTreeArrays::kNoNode) {
                high[static_cast<std::size_t>(axis)] = frame.saved;
            }
            frame.stage = 2;
            const std::int32_t right = arrays.right[static_cast<std::size_t>(id)];
            if (right != kdTreeArrays::kNoNode) {
                double& bound = low[static_cast<std::size_t>(axis)];
                frame.saved = bound;
                bound = std::max(bound, split);
                stack.push_back({right, static_cast<std::int32_t>(next_axis), 0, 0.0});
            }
            continue;
        }
        if (arrays.right[static_cast<std::size_t>(id)] != kdTreeArrays::kNoNode) {
            low[static_cast<std::size_t>(axis)] = frame.saved;
        }
        stack.pop_back();
    }
    if (static_cast<Index>(order.size()) != n) {
        const auto unreached = std::find(slot_of.begin(), slot_of.end(), kNoSlot) - slot_of.begin();
        refuse_arrays("node " + std::to_string(unreached) + " is not reachable from the root");
    }

    kdTree tree;
    tree.state_size_ = static_cast<int>(d);
    tree.n_states_ = static_cast<int>(n);
    tree.ids_ = std::move(order);
    tree.records_.reserve(static_cast<std::size_t>(n * (d + 1)));
    const auto slot_or_none = [&](std::int32_t id) {
        return id == kdTreeArrays::kNoNode ? kNoSlot : slot_of[static_cast<std::size_t>(id)];
    };
    for (const std::int32_t id : tree.ids_) {
        for (Index c = 0; c < d; ++c) tree.records_.push_back(arrays.states(id, c));
        tree.records_.push_back(0.0);
        write_children(&tree.records_.back(),
                       {slot_or_none(arrays.left[static_cast<std::size_t>(id)]),
                        slot_or_none(arrays.right[static_cast<std::size_t>(id)])});
    }
    tree.root_ = slot_of[static_cast<std::size_t>(arrays.root)];
    return tree;
}
