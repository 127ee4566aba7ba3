// Building a tree from a matrix, appending states, and the tree's copies and moves.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.hpp"
#include "kdtree/tree_search.hpp"

using namespace kdtree_detail;

namespace {

// Construction calls its checkpoint after this many element reads and comparisons.
constexpr std::size_t kBuildCheckpointSteps = std::size_t{1} << 16;
// A tree grown by appends is laid out in tree order again from this many states on, each time
// it has grown by a quarter since the last time: a search then reads most nodes near their
// neighbours in the tree, and each state is copied a few times over the tree's life.
constexpr int kFirstLayoutStates = 1024;
constexpr int kLayoutGrowthDivisor = 4;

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

}  // namespace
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
    laid_out_ = n_states_;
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
      root_(other.root_),
      laid_out_(other.laid_out_) {}

kdTree::kdTree(kdTree&& other) noexcept
    : state_size_(other.state_size_),
      n_states_(other.n_states_),
      records_(std::move(other.records_)),
      ids_(std::move(other.ids_)),
      root_(std::exchange(other.root_, kNoSlot)),
      laid_out_(std::exchange(other.laid_out_, 0)) {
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
        laid_out_ = std::exchange(other.laid_out_, 0);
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

void kdTree::reserve(std::size_t extra, int state_size) {
    const std::size_t record = empty() ? static_cast<std::size_t>(state_size) + 1 : record_size();
    const std::size_t slots = ids_.size() + extra;
    records_.reserve(slots * record);
    ids_.reserve(slots);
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
        laid_out_ = 0;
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
    if (n_states_ >= kFirstLayoutStates &&
        n_states_ - laid_out_ >= laid_out_ / kLayoutGrowthDivisor) {
        lay_out_in_tree_order();
    }
}

void kdTree::lay_out_in_tree_order() {
    const std::size_t n = ids_.size();
    std::vector<double> records;
    std::vector<std::int32_t> ids;
    Slot root = kNoSlot;
    try {
        // The old slots in walking order, and each old slot's new one.
        std::vector<Slot> order;
        std::vector<Slot> moved_to(n, kNoSlot);
        std::vector<Slot> pending;
        order.reserve(n);
        pending.push_back(root_);
        while (!pending.empty()) {
            const Slot slot = pending.back();
            pending.pop_back();
            moved_to[static_cast<std::size_t>(slot)] = static_cast<Slot>(order.size());
            order.push_back(slot);
            const std::array<Slot, 2> children = children_of(slot);
            if (children[1] != kNoSlot) pending.push_back(children[1]);
            if (children[0] != kNoSlot) pending.push_back(children[0]);
        }
        // The same room for appends as before.
        records.reserve(records_.capacity());
        ids.reserve(ids_.capacity());
        for (const Slot slot : order) {
            const double* state = state_at(slot);
            records.insert(records.end(), state, state + state_size_);
            records.push_back(0.0);
            std::array<Slot, 2> children = children_of(slot);
            for (Slot& child : children) {
                if (child != kNoSlot) child = moved_to[static_cast<std::size_t>(child)];
            }
            write_children(&records.back(), children);
            ids.push_back(ids_[static_cast<std::size_t>(slot)]);
        }
        root = moved_to[static_cast<std::size_t>(root_)];
    } catch (const std::bad_alloc&) {
        return;
    }
    root_ = root;
    records_.swap(records);
    ids_.swap(ids);
    laid_out_ = n_states_;
}
