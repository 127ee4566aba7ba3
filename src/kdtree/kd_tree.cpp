#include "kdtree/kd_tree.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

// Every walk below iterates with an explicit stack instead of recursing: a tree grown by
// appends in sorted order is a single chain as deep as the tree is large, and one native
// frame per level would overflow the stack of a Python thread long before memory runs out.

namespace {

using NodePtr = std::shared_ptr<kdNode>;
using Index = Eigen::Index;

// Distance used everywhere in the tree; no square root is ever taken.
double squared_distance(const Eigen::VectorXd& query, const Eigen::VectorXd& state) {
    return (query - state).squaredNorm();
}

// Builds a balanced subtree over `indices[first, last)` whose rows live in the row-major
// `data`. The node of a range of n states is the one that a sort on the axis would put at
// position n / 2; nth_element finds it without sorting the whole range.
NodePtr build_subtree(const std::vector<double>& data, Index state_size,
                      std::vector<Index>::iterator first, std::vector<Index>::iterator last,
                      int depth) {
    if (first == last) return nullptr;
    const Index axis = depth % state_size;
    const auto middle = first + (last - first) / 2;
    std::nth_element(first, middle, last, [&](Index a, Index b) {
        return data[a * state_size + axis] < data[b * state_size + axis];
    });
    auto node = std::make_shared<kdNode>();
    node->state = Eigen::Map<const Eigen::VectorXd>(&data[*middle * state_size], state_size);
    // A balanced tree is at most about 31 levels deep, so recursing here is safe.
    node->left = build_subtree(data, state_size, first, middle, depth + 1);
    node->right = build_subtree(data, state_size, middle + 1, last, depth + 1);
    return node;
}

// One pending step of a nearest search. `Visit` examines a node and schedules its children;
// `FarCheck` decides, only after the near subtree has been searched, whether the far subtree
// can still hold something closer than the bound at that moment.
struct SearchStep {
    enum class Kind { Visit, FarCheck };
    Kind kind;
    Index axis;  // splitting axis of `node`: its depth modulo the state size
    const kdNode* node;
    double plane_distance;  // squared distance to the parent's splitting plane; FarCheck only
};

// A stack that lives on the native stack while the search stays shallow, as it does in any
// balanced tree, and spills to the heap only for degenerate, chain-like trees.
class StepStack {
  public:
    bool empty() const { return size == 0 && spill.empty(); }

    void push(const SearchStep& step) {
        if (spill.empty() && size < kInlineSteps) {
            steps[size++] = step;
        } else {
            spill.push_back(step);
        }
    }

    SearchStep pop() {
        if (!spill.empty()) {
            const SearchStep step = spill.back();
            spill.pop_back();
            return step;
        }
        return steps[--size];
    }

  private:
    static constexpr std::size_t kInlineSteps = 128;  // about twice the height of 2^64 states
    std::array<SearchStep, kInlineSteps> steps;
    std::size_t size = 0;
    std::vector<SearchStep> spill;
};

// Walks the tree in the order node, near subtree, far subtree (if the bound still allows),
// calling `examine` on every visited node. `must_search` tells from a squared distance to a
// splitting plane whether the far side can still matter.
template <typename Examine, typename MustSearch>
void search_tree(const kdNode* root, const Eigen::VectorXd& query, Examine examine,
                 MustSearch must_search) {
    const Index state_size = query.size();
    StepStack stack;
    stack.push({SearchStep::Kind::Visit, 0, root, 0.0});
    while (!stack.empty()) {
        const SearchStep step = stack.pop();
        if (step.kind == SearchStep::Kind::FarCheck) {
            if (must_search(step.plane_distance)) {
                stack.push({SearchStep::Kind::Visit, step.axis, step.node, 0.0});
            }
            continue;
        }
        const kdNode* node = step.node;
        examine(node);
        const Index axis = step.axis;
        const Index next_axis = axis + 1 == state_size ? 0 : axis + 1;
        const double split = node->state[axis];
        // Strictly below the split goes left; a query on the plane searches right first.
        const bool go_left = query[axis] < split;
        const kdNode* near = go_left ? node->left.get() : node->right.get();
        const kdNode* far = go_left ? node->right.get() : node->left.get();
        if (near != nullptr) {
            if (far != nullptr) {
                const double gap = query[axis] - split;
                stack.push({SearchStep::Kind::FarCheck, next_axis, far, gap * gap});
            }
            stack.push({SearchStep::Kind::Visit, next_axis, near, 0.0});
        } else if (far != nullptr) {
            // With no near child the far child is searched without a test.
            stack.push({SearchStep::Kind::Visit, next_axis, far, 0.0});
        }
    }
}

// The k best candidates so far, nearest first. Slots without a node are still open: an open
// slot admits any candidate and keeps every far subtree in play, so a query whose squared
// distances overflow to infinity still gets k answers.
class KNearestList {
  public:
    struct Candidate {
        double distance;     // squared distance from the query
        const kdNode* node;  // null while the slot is open
    };

    explicit KNearestList(int k)
        : slots(static_cast<std::size_t>(k),
                Candidate{std::numeric_limits<double>::infinity(), nullptr}) {}

    bool full() const { return slots.back().node != nullptr; }
    double bound() const { return slots.back().distance; }

    // A candidate as far as the current k-th is not admitted; among equal distances the
    // newcomer goes behind those already listed.
    void offer(double distance, const kdNode* node) {
        if (full() && !(distance < bound())) return;
        std::size_t i = 0;
        while (slots[i].node != nullptr && !(slots[i].distance > distance)) ++i;
        for (std::size_t j = slots.size() - 1; j > i; --j) slots[j] = slots[j - 1];
        slots[i] = Candidate{distance, node};
    }

    std::vector<Candidate> slots;  // exactly k entries, ascending by distance
};

}  // namespace

kdNode::~kdNode() {
    // Take the children over and release the tree breadth-wise from here, so that freeing a
    // chain does not nest one destructor per level. A subtree still shared with a copied tree
    // is only let go of.
    std::vector<NodePtr> pending;
    if (right) pending.push_back(std::move(right));
    if (left) pending.push_back(std::move(left));
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() == 1) {
            if (node->right) pending.push_back(std::move(node->right));
            if (node->left) pending.push_back(std::move(node->left));
        }
    }
}

kdTree::kdTree(const Eigen::Ref<const Eigen::MatrixXd>& states) {
    if (states.rows() == 0) return;
    if (states.cols() == 0) {
        throw std::invalid_argument("KD_Tree: states must have at least one coordinate");
    }
    if (!states.allFinite()) {
        throw std::invalid_argument("KD_Tree: states must not contain NaN or infinity");
    }
    if (states.rows() > std::numeric_limits<int>::max() ||
        states.cols() > std::numeric_limits<int>::max()) {
        throw std::length_error("KD_Tree: too many states");
    }
    const Index rows = states.rows();
    const Index cols = states.cols();
    // A row-major copy keeps each state's coordinates together while the ranges are split.
    std::vector<double> data(static_cast<std::size_t>(rows * cols));
    Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        data.data(), rows, cols) = states;
    std::vector<Index> indices(static_cast<std::size_t>(rows));
    std::iota(indices.begin(), indices.end(), Index{0});

    root = build_subtree(data, cols, indices.begin(), indices.end(), 0);
    state_size = static_cast<int>(cols);
    n_states = static_cast<int>(rows);
}

void kdTree::append_state(const Eigen::VectorXd& state) {
    if (!root) {
        if (state.size() == 0) {
            throw std::invalid_argument("append_state: a state must have at least one coordinate");
        }
        if (!state.allFinite()) {
            throw std::invalid_argument("append_state: state must not contain NaN or infinity");
        }
        auto node = std::make_shared<kdNode>();
        node->state = state;
        root = std::move(node);
        state_size = static_cast<int>(state.size());
        n_states = 1;
        return;
    }
    if (state.size() != state_size) throw BadStateSizeException();
    if (!state.allFinite()) {
        throw std::invalid_argument("append_state: state must not contain NaN or infinity");
    }
    if (n_states == std::numeric_limits<int>::max()) {
        throw std::length_error("append_state: the tree is full");
    }

    kdNode* node = root.get();
    Index axis = 0;
    while (true) {
        // Strictly greater goes left; equal (or not comparable) goes right.
        NodePtr& child = node->state[axis] > state[axis] ? node->left : node->right;
        if (!child) {
            auto leaf = std::make_shared<kdNode>();
            leaf->state = state;
            child = std::move(leaf);
            break;
        }
        node = child.get();
        if (++axis == state_size) axis = 0;
    }
    ++n_states;
}

int kdTree::count_states() const {
    if (!root) return 0;
    int total = 0;
    std::vector<const kdNode*> stack{root.get()};
    while (!stack.empty()) {
        const kdNode* node = stack.back();
        stack.pop_back();
        ++total;
        if (node->right) stack.push_back(node->right.get());
        if (node->left) stack.push_back(node->left.get());
    }
    return total;
}

Eigen::MatrixXd kdTree::at_depth(int depth) const {
    if (!root) return Eigen::MatrixXd(0, 0);
    std::vector<const kdNode*> found;
    if (depth >= 0) {
        // Depth-first with the left child on top of the stack lists each level left to right.
        std::vector<std::pair<const kdNode*, int>> stack{{root.get(), 0}};
        while (!stack.empty()) {
            const auto [node, d] = stack.back();
            stack.pop_back();
            if (d == depth) {
                found.push_back(node);
                continue;
            }
            if (node->right) stack.emplace_back(node->right.get(), d + 1);
            if (node->left) stack.emplace_back(node->left.get(), d + 1);
        }
    }
    Eigen::MatrixXd result(static_cast<Index>(found.size()), state_size);
    for (std::size_t i = 0; i < found.size(); ++i) {
        result.row(static_cast<Index>(i)) = found[i]->state.transpose();
    }
    return result;
}

void kdTree::check_query(const Eigen::VectorXd& state, const char* function) const {
    if (!root) throw EmptyTreeException();
    if (state.size() != state_size) throw BadStateSizeException();
    if (state.hasNaN()) {
        throw std::invalid_argument(std::string(function) + ": query must not contain NaN");
    }
}

Eigen::VectorXd kdTree::nearest_neighbor(const Eigen::VectorXd& state) const {
    check_query(state, "nearest_neighbor");
    // The root is always taken first, so the best node is set before any pruning test.
    double best_distance = std::numeric_limits<double>::infinity();
    const kdNode* best = nullptr;
    search_tree(
        root.get(), state,
        [&](const kdNode* node) {
            const double distance = squared_distance(state, node->state);
            // Only a strictly closer state replaces the best: ties keep the first one met.
            if (best == nullptr || distance < best_distance) {
                best_distance = distance;
                best = node;
            }
        },
        [&](double plane_distance) { return plane_distance < best_distance; });
    return best->state;
}

Eigen::MatrixXd kdTree::k_nearest_neighbors(const Eigen::VectorXd& state, int k) const {
    check_query(state, "k_nearest_neighbors");
    if (k < 1) throw std::invalid_argument("k_nearest_neighbors: k must be at least 1");
    KNearestList list(std::min(k, n_states));
    search_tree(
        root.get(), state,
        [&](const kdNode* node) { list.offer(squared_distance(state, node->state), node); },
        [&](double plane_distance) { return !list.full() || plane_distance < list.bound(); });

    Eigen::MatrixXd result(static_cast<Index>(list.slots.size()), state_size);
    for (std::size_t i = 0; i < list.slots.size(); ++i) {
        result.row(static_cast<Index>(i)) = list.slots[i].node->state.transpose();
    }
    return result;
}
