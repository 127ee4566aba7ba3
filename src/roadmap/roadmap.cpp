/*
 * Stores a graph of distinct states, numbered by insertion, with coordinates in one flat array, a
 * hash index from state to id, a kd-tree for nearest queries and per-node edge lists. An add
 * checks its input, resolves neighbours to ids and lets `store` write the forward and back edges.
 * Bulk adding goes through `reserve_new_nodes`, then `add_new_edges` and `add_new_state` for each
 * node. Queries take states or ids from the tree and build nodes from the lists, with rare
 * deviations kept in side maps. `export_parts` and `from_parts` turn the roadmap into flat arrays
 * and back.
 */
#include "roadmap/roadmap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "roadmap/exceptions.hpp"

namespace {

using Eigen::Index;

// Entries a new node's edge list has room for, per edge it starts with.
constexpr std::size_t kListRoomPerEdge = 2;

constexpr const char* kStateSizeMessage =
    "Given state does not have the same size as the Roadmap's state space";
constexpr const char* kNoCoordinatesMessage = "add_node: a state must have at least one coordinate";
constexpr const char* kNeighborSizeMessage =
    "Given neighbor state does not have the same size as the Roadmap's state space";
constexpr const char* kBeingReadMessage = "add_node: the roadmap is being read by another thread";

// Above this many rows, the back edges of one add_node are found by sorting rather than by
// comparing every pair of rows.
constexpr std::size_t kPairwiseDedupLimit = 16;

// The widest row-less neighbour matrix that can be handed back as an array: a wider one
// could be stored but never shown again, its byte count overflowing the array's size type.
constexpr std::int64_t kMaxEmptyWidth =
    std::numeric_limits<std::ptrdiff_t>::max() / static_cast<std::int64_t>(sizeof(double));

// Positions in `targets` of the rows that give back edges: of several rows naming one
// neighbour, the last.
template <typename Target>
void last_row_per_target(std::size_t count, Target target, std::vector<std::size_t>& result) {
    result.clear();
    result.reserve(count);
    // Short lists compare each row with the rows after it, without allocating a second array. For
    // targets 5, 7, 5 row 0 is dropped because row 2 names 5 again, and the result is 1, 2.
    if (count <= kPairwiseDedupLimit) {
        for (std::size_t j = 0; j < count; ++j) {
            bool named_later = false;
            for (std::size_t l = j + 1; l < count && !named_later; ++l) {
                named_later = target(l) == target(j);
            }
            if (!named_later) result.push_back(j);
        }
        return;
    }
    std::vector<std::size_t> by_target(count);
    std::iota(by_target.begin(), by_target.end(), std::size_t{0});
    // Stability keeps rows with equal targets in row order, so the last entry of each run is the
    // last row naming that target. Targets 5, 7, 5 sort to rows 0, 2, 1 and give 2, 1. The result
    // is therefore ordered by target here and by row above; callers may rely on neither order.
    std::stable_sort(by_target.begin(), by_target.end(),
                     [&](std::size_t a, std::size_t b) { return target(a) < target(b); });
    for (std::size_t j = 0; j < count; ++j) {
        if (j + 1 == count || target(by_target[j + 1]) != target(by_target[j])) {
            result.push_back(by_target[j]);
        }
    }
}

std::invalid_argument bad_parts(const std::string& what) {
    return std::invalid_argument("Roadmap.from_parts: " + what);
}

}  // namespace

// A negative size means that the size is not fixed yet; the first state added then fixes it.
Roadmap::Roadmap(int state_size) : state_size_(state_size) {}

// Compares bytes, not values, so 0.0 and -0.0 differ here although the index finds one for the
// other. That difference is what decides whether a row must be kept in `exact_rows_`.
bool Roadmap::same_bits(const double* row, int target) const {
    return std::memcmp(row, state_data(target), width() * sizeof(double)) == 0;
}

std::int32_t Roadmap::find_raw(const double* state) const {
    return index_.find(state, states_.data(), width());
}

void Roadmap::check_state_length(std::size_t length) const {
    // Every add passes this test before it changes anything, so a thread that is reading never
    // sees the arrays move under it.
    if (readers_.any()) {
        throw std::runtime_error(kBeingReadMessage);
    }
    // A state without coordinates cannot be indexed; it is refused before it could fix the
    // state size, which keeps the roadmap usable. A roadmap constructed with size 0 holds none.
    if (state_size_ < 0) {
        if (length == 0) throw std::invalid_argument(kNoCoordinatesMessage);
        // The length is later narrowed to the int `state_size_`, so a longer one must be refused
        // here.
        if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            throw std::length_error("add_node: state is too long");
        }
    } else if (length != static_cast<std::size_t>(state_size_)) {
        // The mismatch is tested before the empty case: with a state size of 3 an empty state gets
        // the size error, and the next branch is reached only when the roadmap's own size is 0.
        throw BadStateSizeException(kStateSizeMessage);
    } else if (length == 0) {
        throw std::invalid_argument(kNoCoordinatesMessage);
    }
}

void Roadmap::check_finite(const double* values, std::size_t count) {
    for (std::size_t c = 0; c < count; ++c) {
        if (!std::isfinite(values[c])) {
            throw std::invalid_argument("add_node: state must not contain NaN or infinity");
        }
    }
}

void Roadmap::check_new_state(const Eigen::VectorXd& state) {
    const auto length = static_cast<std::size_t>(state.size());
    check_state_length(length);
    // The first state fixes the size for good, and it stays fixed even if a later check of the
    // same call throws.
    if (state_size_ < 0) state_size_ = static_cast<int>(length);
    check_finite(state.data(), length);
}

std::int32_t Roadmap::existing_node(const Eigen::VectorXd& state) const {
    const std::int32_t existing = find_raw(state.data());
    // The ids are ints, so a new node is refused once the count reaches the largest int. A state
    // that is already stored needs no new id and can still gain edges in a full roadmap.
    if (existing == StateIndex::kAbsent && n_states_ == std::numeric_limits<int>::max()) {
        throw std::length_error("add_node: the roadmap is full");
    }
    return existing;
}

void Roadmap::add_node(const Eigen::VectorXd& state, const Eigen::MatrixXd& neighbors,
                       const Eigen::VectorXd& costs) {
    check_new_state(state);
    const Index rows = neighbors.rows();
    // Only a matrix with rows must have the roadmap's width. One without rows may have any column
    // count, which is kept further down so that the node can be shown as it was given.
    if (rows > 0 && neighbors.cols() != state_size_) {
        throw BadStateSizeException(kNeighborSizeMessage);
    }
    if (!neighbors.allFinite()) {
        throw std::invalid_argument("add_node: neighbor states must not contain NaN or infinity");
    }
    // More costs than rows are accepted and the extra ones kept for a new node; fewer would leave
    // an edge without a cost.
    if (costs.size() < rows) {
        throw std::invalid_argument("add_node: " + std::to_string(costs.size()) +
                                    " costs given for " + std::to_string(rows) +
                                    " neighbor states");
    }
    const std::int32_t existing = existing_node(state);
    const bool merging = existing != StateIndex::kAbsent;
    const std::size_t d = width();

    // Find every neighbour before anything changes. Rows are read through a row-major copy:
    // the matrix is column-major, and its coefficients must reach the index contiguously.
    PendingNode pending;
    pending.links.reserve(static_cast<std::size_t>(rows));
    std::vector<Index> link_rows;
    link_rows.reserve(static_cast<std::size_t>(rows));
    std::vector<double> row_major(static_cast<std::size_t>(rows) * d);
    for (Index i = 0; i < rows; ++i) {
        double* row = row_major.data() + static_cast<std::size_t>(i) * d;
        for (std::size_t c = 0; c < d; ++c) row[c] = neighbors(i, static_cast<Index>(c));
        const std::int32_t target = find_raw(row);
        // Nothing has been stored yet, so one unknown neighbour rejects the whole node. A new
        // state that names itself as neighbour also ends here, since it is not in the index until
        // `store` has run.
        if (target == StateIndex::kAbsent) throw MissingStateRoadmapException();
        // A merge drops rows that name the node itself, so no node gets an edge to itself.
        if (merging && target == existing) continue;
        pending.links.push_back({target, costs[i]});
        // Dropped rows make link numbers and matrix rows drift apart, so each link remembers its
        // row. If row 1 of three is the node itself, `link_rows` is 0, 2 and link 1 reads row 2.
        link_rows.push_back(i);
    }
    // Adding a known state without usable edges is a no-op: the stored state, its edges and its
    // kept costs stay as they are.
    if (merging && pending.links.empty()) return;

    // Forward rows are stored as given: their bits, costs beyond the rows, and the column
    // count of a matrix without rows.
    const int self = merging ? existing : n_states_;
    // A merged node's new rows go behind those it already has, so their keys start at the present
    // list size. With 4 rows stored, link 0 becomes row 4.
    const std::size_t self_rows = merging ? edges_.size(static_cast<std::size_t>(self)) : 0;
    for (std::size_t j = 0; j < pending.links.size(); ++j) {
        const double* row = row_major.data() + static_cast<std::size_t>(link_rows[j]) * d;
        if (!same_bits(row, pending.links[j].target)) {
            pending.exact_rows.emplace_back(row_key(self, self_rows + j),
                                            std::vector<double>(row, row + d));
        }
    }
    // With 2 rows and 5 costs, costs 2 to 4 belong to no edge and are set aside under the new id.
    // A merge discards them, because the node then has rows.
    if (!merging && costs.size() > rows) {
        pending.surplus_costs.assign(costs.data() + rows, costs.data() + costs.size());
    }
    if (!merging && rows == 0 && neighbors.cols() != state_size_) {
        pending.empty_width = neighbors.cols();
    }
    store(state, existing, pending);
}

void Roadmap::add_node_by_ids(const Eigen::VectorXd& state,
                              const std::vector<std::int32_t>& targets,
                              const std::vector<double>& costs, Eigen::Index columns) {
    check_new_state(state);
    const std::size_t rows = targets.size();
    if (rows > 0 && columns != state_size_) throw BadStateSizeException(kNeighborSizeMessage);
    if (costs.size() < rows) {
        throw std::invalid_argument("add_node: " + std::to_string(costs.size()) +
                                    " costs given for " + std::to_string(rows) +
                                    " neighbor states");
    }
    // Ids are checked against the nodes stored so far, which also rules out the id the new state
    // is about to get. No exact rows are needed on this path: an id stands for the stored bits
    // themselves.
    for (const std::int32_t target : targets) {
        if (target < 0 || target >= n_states_) {
            throw std::out_of_range("add_node: no node has id " + std::to_string(target));
        }
    }
    const std::int32_t existing = existing_node(state);
    const bool merging = existing != StateIndex::kAbsent;
    // Builders add nodes by the thousand: the buffers of the last one are reused.
    PendingNode& pending = pending_;
    // The shared buffer may still hold the links of an earlier call that returned early or threw,
    // so it is emptied before use.
    pending.clear();
    pending.links.reserve(rows);
    for (std::size_t j = 0; j < rows; ++j) {
        if (merging && targets[j] == existing) continue;
        pending.links.push_back({targets[j], costs[j]});
    }
    if (merging && pending.links.empty()) return;
    if (!merging && costs.size() > rows) {
        pending.surplus_costs.assign(costs.begin() + static_cast<std::ptrdiff_t>(rows),
                                     costs.end());
    }
    if (!merging && rows == 0 && columns != state_size_) pending.empty_width = columns;
    store(state, existing, pending);
}

void Roadmap::store(const Eigen::VectorXd& state, std::int32_t existing, PendingNode& pending) {
    search_graph_.clear();
    const bool merging = existing != StateIndex::kAbsent;
    // A new node takes the current count as its id, which is also its position in `states_`, in
    // the index and in the edge lists. These must stay in step.
    const int self = merging ? existing : n_states_;
    const std::size_t d = width();
    const std::vector<Link>& links = pending.links;
    // A neighbour named in several rows gets one back edge, with the cost of its last row.
    last_row_per_target(
        links.size(), [&](std::size_t j) { return links[j].target; }, pending.back_edges);

    // A merged state may differ in the sign of a zero from the stored one; its back edges hold
    // it as given.
    if (merging && !same_bits(state.data(), self)) {
        for (const std::size_t j : pending.back_edges) {
            const std::int32_t target = links[j].target;
            pending.exact_rows.emplace_back(
                row_key(target, edges_.size(static_cast<std::size_t>(target))),
                std::vector<double>(state.data(), state.data() + d));
        }
    }

    // Make room everywhere first: growing a list moves it but keeps what the roadmap shows.
    for (const std::size_t j : pending.back_edges) {
        // One place is enough, because `back_edges` names each target once. The appends after the
        // commit point depend on this room, as nothing there could be undone.
        edges_.reserve(static_cast<std::size_t>(links[j].target), 1);
    }
    // The back edges' places, all over memory, are fetched while the state is stored.
    for (const std::size_t j : pending.back_edges) {
        edges_.prefetch_end(static_cast<std::size_t>(links[j].target));
    }
    if (merging) edges_.reserve(static_cast<std::size_t>(self), links.size());

    // Steps that may fail come first, each undone if a later one fails; the kd-tree cannot give
    // a state back, so it comes last. Nothing after the kd-tree allocates.
    bool list_added = false;
    bool state_added = false;
    std::size_t rows_kept = 0;
    bool surplus_kept = false;
    try {
        if (!merging) {
            // Geometric growth: reserving the exact size would copy every state on each add.
            if (states_.size() + d > states_.capacity()) {
                // For example, with 300 values stored at a capacity of 300 and 3 coordinates, the
                // larger of 303 and 600 is reserved, so the next 99 adds copy nothing.
                states_.reserve(std::max(states_.size() + d, 2 * states_.capacity()));
            }
            index_.reserve_one(states_.data(), d);
            // Room for as many back edges as edges: a node of a roadmap that joins each new
            // state to its k nearest ends with about 2k, and a list grown edge by edge is
            // copied at every size class it passes.
            edges_.add_list(kListRoomPerEdge * links.size());
            list_added = true;
        }
        for (const auto& entry : pending.exact_rows) {
            exact_rows_.insert(entry);
            // Counts the entries already inserted, so that the handler removes those and no others
            // if a later insertion throws.
            ++rows_kept;
        }
        if (!pending.surplus_costs.empty()) {
            surplus_costs_.emplace(self, std::move(pending.surplus_costs));
            surplus_kept = true;
        }
        if (pending.empty_width) empty_widths_.emplace(self, *pending.empty_width);
        if (!merging) {
            // The room was reserved above, so this cannot reallocate; it precedes the tree so that
            // a failing append can still be undone by shortening the array.
            states_.insert(states_.end(), state.data(), state.data() + d);
            state_added = true;
            tree_.append_state(state);
        }
    } catch (...) {
        // Undoes just the steps that were reached, so the roadmap shows what it showed before the
        // call. The width is erased without a flag: erasing an absent key does nothing, and a new
        // id had no entry before.
        if (state_added) states_.resize(states_.size() - d);
        if (pending.empty_width) empty_widths_.erase(self);
        if (surplus_kept) surplus_costs_.erase(self);
        for (std::size_t j = 0; j < rows_kept; ++j) exact_rows_.erase(pending.exact_rows[j].first);
        if (list_added) edges_.remove_last_list();
        throw;
    }

    // Commit.
    if (!merging) {
        // The index is given the coordinate array rather than the state, so the coordinates must
        // already be in `states_`. The count rises after that, because `self` was taken from it.
        index_.insert(self, states_.data(), d);
        ++n_states_;
    } else {
        // The node's lists grow, so costs beyond its rows give way and its matrix takes the
        // roadmap's width, as for a back edge.
        surplus_costs_.erase(self);
        empty_widths_.erase(self);
    }
    // Appending in link order puts link j at the row number its `exact_rows_` key was made for;
    // any other order would attach kept bits to the wrong edge.
    for (const Link& link : links)
        edges_.append(static_cast<std::size_t>(self), link.target, link.cost);
    // Nearly every roadmap keeps nothing aside, and asking an empty map still hashes.
    const bool kept_aside = !surplus_costs_.empty() || !empty_widths_.empty();
    for (const std::size_t j : pending.back_edges) {
        const std::int32_t target = links[j].target;
        // If new node 4 names nodes 1, 2, 1 at costs 3, 5, 7, it keeps all three forward edges,
        // while node 2 gets one edge back at 5 and node 1 one at 7.
        edges_.append(static_cast<std::size_t>(target), self, links[j].cost);
        if (kept_aside) {
            surplus_costs_.erase(target);
            empty_widths_.erase(target);
        }
    }
}

// Prepares a run of adds so that `add_new_state` cannot fail: every check and every allocation for
// states, index and tree is done here for all `count` states. It does not look for duplicates; the
// states must differ from the stored ones and from each other.
void Roadmap::reserve_new_nodes(const double* states, std::size_t count, std::size_t width) {
    if (readers_.any()) throw std::runtime_error(kBeingReadMessage);
    if (tree_.readers().any()) {
        throw std::runtime_error("append_state: the tree is being read by another thread");
    }
    // An empty batch returns before its width is looked at, so it can neither fail on it nor fix
    // the state size.
    if (count == 0) return;
    check_state_length(width);
    check_finite(states, count * width);
    // Comparing with the room left avoids the overflow that adding `count` to the node count could
    // cause.
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max() - n_states_)) {
        throw std::length_error("add_node: the roadmap is full");
    }
    const auto size = static_cast<int>(width);
    states_.reserve(states_.size() + count * width);
    index_.reserve(count, states_.data(), width);
    tree_.reserve(count, size);
    new_state_.resize(size);
    search_graph_.clear();
    // Set after everything that can throw, so that a failed reservation on a fresh roadmap leaves
    // the size open.
    state_size_ = size;
}

void Roadmap::add_new_edges(const std::int32_t* targets, const double* costs, std::size_t n) {
    // The id comes from the number of edge lists, while `add_new_state` takes it from the number
    // of states. Each node therefore needs one call of both, in the same node order, or edges and
    // states end up under different ids.
    const std::size_t self = edges_.lists();
    for (std::size_t j = 0; j < n; ++j) {
        // The sign is tested before the cast, which would turn -1 into a huge number. The node's
        // own id is refused as well, so no node is joined to itself.
        if (targets[j] < 0 || static_cast<std::size_t>(targets[j]) >= self) {
            throw std::out_of_range("add_node: no node has id " + std::to_string(targets[j]));
        }
    }
    std::vector<std::size_t>& back_edges = new_back_edges_;
    last_row_per_target(n, [&](std::size_t j) { return targets[j]; }, back_edges);
    // Room first, so that a failure changes nothing the roadmap shows.
    for (const std::size_t j : back_edges) edges_.reserve(static_cast<std::size_t>(targets[j]), 1);
    // The last step that may allocate. From here the new list and every target have the room that
    // the appends below use.
    edges_.add_list(kListRoomPerEdge * n);
    for (std::size_t j = 0; j < n; ++j) edges_.append(self, targets[j], costs[j]);
    const bool kept_aside = !surplus_costs_.empty() || !empty_widths_.empty();
    const auto id = static_cast<std::int32_t>(self);
    for (const std::size_t j : back_edges) {
        const std::int32_t target = targets[j];
        edges_.append(static_cast<std::size_t>(target), id, costs[j]);
        if (kept_aside) {
            surplus_costs_.erase(target);
            empty_widths_.erase(target);
        }
    }
}

void Roadmap::add_new_state(const double* state) noexcept {
    const std::size_t d = width();
    // Must stay within the capacity taken by `reserve_new_nodes`: this function is noexcept, so a
    // failed reallocation would end the program.
    states_.insert(states_.end(), state, state + d);
    std::copy_n(state, d, new_state_.data());
    // Checked and given room by reserve_new_nodes: the tree's append neither refuses nor
    // allocates.
    tree_.append_state(new_state_);
    index_.insert(n_states_, states_.data(), d);
    ++n_states_;
}

void Roadmap::k_nearest_ids(const Eigen::VectorXd& state, int k, RowMajorMatrixXi64& ids,
                            RowMajorMatrixXd& squared_distances) const {
    check_query(state, "k_states_nearest");
    if (k < 1) throw std::invalid_argument("k_states_nearest: k must be at least 1");
    // Asking for 10 neighbours among 4 states yields one row of 4. The query check has already
    // refused an empty roadmap, so the result has at least one column.
    const int wanted = std::min(k, n_states_);
    ids.resize(1, wanted);
    squared_distances.resize(1, wanted);
    // Views the query as a one-row matrix without copying it, which lets a single query share the
    // batch search.
    const Eigen::Map<const RowMajorMatrixXd> query(state.data(), 1, state.size());
    tree_.k_nearest_batch(query, wanted, ids, squared_distances);
}

void Roadmap::k_nearest_ids_batch(const kdTree::QueriesView& queries, int k,
                                  Eigen::Ref<RowMajorMatrixXi64> ids,
                                  Eigen::Ref<RowMajorMatrixXd> squared_distances, int workers,
                                  const Checkpoint& checkpoint) const {
    // Passes everything straight to the tree; unlike the single query, `k` is not cut to the
    // number of states here, and the caller provides both result arrays at their final size.
    tree_.k_nearest_batch(queries, k, ids, squared_distances, workers, checkpoint);
}

std::optional<int> Roadmap::find_index(const Eigen::VectorXd& state) const {
    // A query that cannot match is answered with no index instead of an exception. The size is
    // compared before the lookup, which reads a full state's worth of coordinates from the
    // pointer.
    if (n_states_ == 0 || state.size() != state_size_ || state.hasNaN()) return std::nullopt;
    const std::int32_t found = find_raw(state.data());
    if (found == StateIndex::kAbsent) return std::nullopt;
    return found;
}

Eigen::VectorXd Roadmap::neighbor_row(int index, std::size_t row) const {
    const std::size_t d = width();
    // Nearly all neighbours have the bits of the stored state and are read from it. Only rows that
    // differ, such as -0.0 given for a stored 0.0, have an entry, and the test for an empty map
    // spares the hashing.
    if (!exact_rows_.empty()) {
        const auto found = exact_rows_.find(row_key(index, row));
        if (found != exact_rows_.end()) {
            return Eigen::Map<const Eigen::VectorXd>(found->second.data(), static_cast<Index>(d));
        }
    }
    return Eigen::Map<const Eigen::VectorXd>(state_data(edges(index).targets[row]),
                                             static_cast<Index>(d));
}

RoadmapNode Roadmap::node_by_index(int index) const {
    const std::size_t d = width();
    const EdgeLists::View list = edges(index);
    RoadmapNode node;
    node.state = Eigen::Map<const Eigen::VectorXd>(state_data(index), static_cast<Index>(d));

    // An edgeless node gets back the column count it was given: with a state size of 2, a 0 by 0
    // matrix comes back as 0 by 0 and not as 0 by 2. A node with rows has the roadmap's width.
    Index columns = static_cast<Index>(d);
    if (list.size == 0) {
        const auto found = empty_widths_.find(index);
        if (found != empty_widths_.end()) columns = found->second;
    }
    node.neighbors.resize(static_cast<Index>(list.size), columns);
    for (std::size_t r = 0; r < list.size; ++r) {
        node.neighbors.row(static_cast<Index>(r)) = neighbor_row(index, r).transpose();
    }

    const auto surplus = surplus_costs_.find(index);
    const std::size_t extra = surplus == surplus_costs_.end() ? 0 : surplus->second.size();
    // The costs of the edges come first and the surplus ones follow, the order in which they were
    // given.
    node.costs.resize(static_cast<Index>(list.size + extra));
    std::copy_n(list.costs, list.size, node.costs.data());
    if (extra > 0) std::copy_n(surplus->second.data(), extra, node.costs.data() + list.size);
    return node;
}

RoadmapNode Roadmap::node_at(const Eigen::VectorXd& state) const {
    const std::optional<int> index = find_index(state);
    if (!index) throw MissingStateRoadmapException();
    return node_by_index(*index);
}

std::vector<int> Roadmap::ids_in_state_order() const {
    std::vector<int> ids(static_cast<std::size_t>(n_states_));
    std::iota(ids.begin(), ids.end(), 0);
    const std::size_t d = width();
    // Stored states are distinct and finite, so the order is total.
    std::sort(ids.begin(), ids.end(), [this, d](int a, int b) {
        return StateOrdering::before(state_data(a), state_data(b), d);
    });
    return ids;
}

std::vector<RoadmapNode> Roadmap::nodes() const {
    std::vector<RoadmapNode> result;
    result.reserve(static_cast<std::size_t>(n_states_));
    // Ordered by state and not by id. `states` uses the same order, so its row i is the state of
    // node i of this result.
    for (const int id : ids_in_state_order()) result.push_back(node_by_index(id));
    return result;
}

Eigen::MatrixXd Roadmap::states() const {
    if (state_size_ < 0) return Eigen::MatrixXd(0, 0);
    Eigen::MatrixXd result(n_states_, state_size_);
    Index row = 0;
    for (const int id : ids_in_state_order()) {
        result.row(row++) =
            Eigen::Map<const Eigen::RowVectorXd>(state_data(id), static_cast<Index>(width()));
    }
    return result;
}

void Roadmap::check_query(const Eigen::VectorXd& state, const char* function) const {
    // An empty roadmap is reported first, since its state size may not be fixed yet and a size
    // error would mislead. Only NaN is refused in queries, so infinite coordinates pass, unlike in
    // adds.
    if (tree_.empty()) throw EmptyTreeException();
    if (state.size() != state_size_) throw BadStateSizeException();
    if (state.hasNaN()) {
        throw std::invalid_argument(std::string(function) + ": query must not contain NaN");
    }
}

int Roadmap::index_of_stored(const Eigen::VectorXd& state) const {
    // The kd-tree returns exact copies of stored states, so a failure here is a broken
    // invariant, not a missing state.
    const std::int32_t found = find_raw(state.data());
    if (found == StateIndex::kAbsent) {
        throw std::logic_error("Roadmap: the kd-tree holds a state that has no node");
    }
    return found;
}

RoadmapNode Roadmap::node_nearest(const Eigen::VectorXd& state) const {
    check_query(state, "node_nearest");
    // The tree answers with a state, not an id, so the node is reached by looking that state up in
    // the index.
    return node_by_index(index_of_stored(tree_.nearest_neighbor(state)));
}

std::vector<RoadmapNode> Roadmap::k_nodes_nearest(const Eigen::VectorXd& state, int k) const {
    const Eigen::MatrixXd found = nearest_states(state, k, "k_nodes_nearest");
    std::vector<RoadmapNode> result;
    result.reserve(static_cast<std::size_t>(found.rows()));
    for (Index i = 0; i < found.rows(); ++i) {
        result.push_back(node_by_index(index_of_stored(found.row(i).transpose())));
    }
    return result;
}

Eigen::VectorXd Roadmap::state_nearest(const Eigen::VectorXd& state) const {
    check_query(state, "state_nearest");
    return tree_.nearest_neighbor(state);
}

Eigen::MatrixXd Roadmap::k_states_nearest(const Eigen::VectorXd& state, int k) const {
    return nearest_states(state, k, "k_states_nearest");
}

Eigen::MatrixXd Roadmap::nearest_states(const Eigen::VectorXd& state, int k,
                                        const char* function) const {
    check_query(state, function);
    if (k < 1) throw std::invalid_argument(std::string(function) + ": k must be at least 1");
    return tree_.k_nearest_neighbors(state, k);
}

// Nodes are written in id order, not in state order, because `from_parts` numbers them by position
// and feeds the tree in that order. A first pass counts rows and costs so that each array is sized
// once; the second fills them.
RoadmapParts Roadmap::export_parts() const {
    RoadmapParts parts;
    const std::size_t n = static_cast<std::size_t>(n_states_);
    const std::size_t d = width();
    parts.state_size = state_size_;
    parts.states.resize(static_cast<Index>(state_size_ < 0 ? 0 : n), static_cast<Index>(d));
    std::size_t total_rows = 0;
    std::size_t total_costs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        parts.states.row(static_cast<Index>(i)) =
            Eigen::Map<const Eigen::RowVectorXd>(state_data(static_cast<int>(i)), Index(d));
        total_rows += edges_.size(i);
        const auto surplus = surplus_costs_.find(static_cast<int>(i));
        total_costs +=
            edges_.size(i) + (surplus == surplus_costs_.end() ? 0 : surplus->second.size());
    }
    parts.neighbor_rows.resize(static_cast<Index>(total_rows), static_cast<Index>(d));
    parts.row_offsets.resize(static_cast<Index>(n + 1));
    parts.costs.resize(static_cast<Index>(total_costs));
    parts.cost_offsets.resize(static_cast<Index>(n + 1));
    parts.empty_widths.resize(static_cast<Index>(n));
    Index row = 0;
    Index cost = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int id = static_cast<int>(i);
        // Node i owns the entries from its offset up to the next one. Nodes with 2, 0 and 3 rows
        // give the offsets 0, 2, 2, 5; a surplus cost on the middle node makes the cost offsets 0,
        // 2, 3, 6, which is why the two are kept separately.
        parts.row_offsets[static_cast<Index>(i)] = row;
        parts.cost_offsets[static_cast<Index>(i)] = cost;
        const EdgeLists::View list = edges(id);
        for (std::size_t r = 0; r < list.size; ++r) {
            parts.neighbor_rows.row(row++) = neighbor_row(id, r).transpose();
            parts.costs[cost++] = list.costs[r];
        }
        const auto surplus = surplus_costs_.find(id);
        if (surplus != surplus_costs_.end()) {
            for (const double extra : surplus->second) parts.costs[cost++] = extra;
        }
        Index columns = static_cast<Index>(d);
        if (list.size == 0) {
            const auto found = empty_widths_.find(id);
            if (found != empty_widths_.end()) columns = found->second;
        }
        // Every node gets an entry: the state width where it has rows or nothing unusual was kept,
        // otherwise the width its empty matrix had.
        parts.empty_widths[static_cast<Index>(i)] = columns;
    }
    parts.row_offsets[static_cast<Index>(n)] = row;
    parts.cost_offsets[static_cast<Index>(n)] = cost;
    return parts;
}

namespace {

// Checks that `offsets` has n + 1 entries rising from 0 to `total`.
void check_offsets(const RoadmapParts::Offsets& offsets, std::size_t n, Index total,
                   const char* name) {
    if (static_cast<std::size_t>(offsets.size()) != n + 1) {
        throw bad_parts(std::string(name) + " has " + std::to_string(offsets.size()) +
                        " entries, not one more than the " + std::to_string(n) + " states");
    }
    if (offsets[0] != 0) throw bad_parts(std::string(name) + " must start at 0");
    // Rising from 0 to the total means that every node's slice lies inside its array, so the
    // loading loops can index without checks of their own. Equal neighbours are allowed and mean a
    // node without entries.
    for (std::size_t i = 0; i < n; ++i) {
        if (offsets[static_cast<Index>(i + 1)] < offsets[static_cast<Index>(i)]) {
            throw bad_parts(std::string(name) + " must not decrease (entry " +
                            std::to_string(i + 1) + ")");
        }
    }
    if (offsets[static_cast<Index>(n)] != total) {
        throw bad_parts(std::string(name) + " ends at " +
                        std::to_string(offsets[static_cast<Index>(n)]) + " but there are " +
                        std::to_string(total) + " entries");
    }
}

}  // namespace

Roadmap Roadmap::from_parts(const RoadmapParts& parts) {
    const Index n_rows = parts.states.rows();
    if (parts.state_size > std::numeric_limits<int>::max() ||
        parts.state_size < std::numeric_limits<int>::min()) {
        throw bad_parts("state_size " + std::to_string(parts.state_size) + " is out of range");
    }
    if (n_rows > std::numeric_limits<int>::max()) throw bad_parts("too many states");
    // A negative size stands for a roadmap that has not seen a state, which can be exported and
    // loaded as long as it holds none.
    if (parts.state_size < 0 && n_rows > 0) {
        throw bad_parts("states are given but the state size is not fixed");
    }
    if (parts.state_size == 0 && n_rows > 0) {
        throw bad_parts("states must have at least one coordinate");
    }
    if (n_rows > 0 && parts.states.cols() != parts.state_size) {
        throw bad_parts("states have " + std::to_string(parts.states.cols()) +
                        " columns but the state size is " + std::to_string(parts.state_size));
    }
    if (!parts.states.allFinite()) throw bad_parts("states must be finite");
    const std::size_t n = static_cast<std::size_t>(n_rows);
    const Index total_rows = parts.neighbor_rows.rows();
    check_offsets(parts.row_offsets, n, total_rows, "row_offsets");
    check_offsets(parts.cost_offsets, n, parts.costs.size(), "cost_offsets");
    if (total_rows > 0 && parts.neighbor_rows.cols() != parts.state_size) {
        throw bad_parts("neighbor_rows have " + std::to_string(parts.neighbor_rows.cols()) +
                        " columns but the state size is " + std::to_string(parts.state_size));
    }
    if (static_cast<std::size_t>(parts.empty_widths.size()) != n) {
        throw bad_parts("empty_widths has " + std::to_string(parts.empty_widths.size()) +
                        " entries for " + std::to_string(n) + " states");
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Index at = static_cast<Index>(i);
        const std::int64_t rows = parts.row_offsets[at + 1] - parts.row_offsets[at];
        if (parts.cost_offsets[at + 1] - parts.cost_offsets[at] < rows) {
            throw bad_parts("node " + std::to_string(i) + " has fewer costs than rows");
        }
        if (rows > std::numeric_limits<std::int32_t>::max()) {
            throw bad_parts("node " + std::to_string(i) + " has too many rows");
        }
        const std::int64_t columns = parts.empty_widths[at];
        // A node with rows must carry exactly the state size. One without rows may have any width
        // from 0 up to the limit, since that is what an add without neighbours can leave behind.
        if (rows > 0 ? columns != parts.state_size : columns < 0 || columns > kMaxEmptyWidth) {
            throw bad_parts("empty_widths entry " + std::to_string(i) + " is " +
                            std::to_string(columns) + ", which node " + std::to_string(i) +
                            " cannot have");
        }
    }

    Roadmap roadmap(static_cast<int>(parts.state_size));
    const std::size_t d = roadmap.width();
    roadmap.states_.resize(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < d; ++c) {
            roadmap.states_[i * d + c] = parts.states(static_cast<Index>(i), static_cast<Index>(c));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double* state = roadmap.states_.data() + i * d;
        // States enter the index one at a time, so each is compared with all before it. The index
        // treats 0.0 and -0.0 as equal, so two states that differ only there count as duplicates
        // too.
        if (roadmap.index_.find(state, roadmap.states_.data(), d) != StateIndex::kAbsent) {
            throw bad_parts("state " + std::to_string(i) + " is stored twice");
        }
        roadmap.index_.reserve_one(roadmap.states_.data(), d);
        roadmap.index_.insert(static_cast<std::int32_t>(i), roadmap.states_.data(), d);
    }
    // All states are indexed before any edge is read, because a row may name a later node: the
    // back edge of node 0 can lead to node 5.
    roadmap.n_states_ = static_cast<int>(n);

    std::vector<double> row(d);
    for (std::size_t i = 0; i < n; ++i) {
        const Index first = parts.row_offsets[static_cast<Index>(i)];
        const Index end = parts.row_offsets[static_cast<Index>(i + 1)];
        roadmap.edges_.add_list(static_cast<std::size_t>(end - first));
        const Index cost_first = parts.cost_offsets[static_cast<Index>(i)];
        for (Index r = first; r < end; ++r) {
            for (std::size_t c = 0; c < d; ++c) row[c] = parts.neighbor_rows(r, Index(c));
            // A row with NaN or infinity is treated as absent without asking the index, since no
            // stored state can equal it.
            const std::int32_t target =
                std::all_of(row.begin(), row.end(), [](double x) { return std::isfinite(x); })
                    ? roadmap.find_raw(row.data())
                    : StateIndex::kAbsent;
            if (target == StateIndex::kAbsent) {
                throw bad_parts("neighbor row " + std::to_string(r) + " of state " +
                                std::to_string(i) + " is not a stored state");
            }
            const std::size_t at = static_cast<std::size_t>(r - first);
            if (!roadmap.same_bits(row.data(), target)) {
                roadmap.exact_rows_.emplace(row_key(static_cast<int>(i), at), row);
            }
            // Edges are taken as listed and no back edge is added, because the exported lists
            // already contain them. Appending in row order keeps the position equal to `at`, the
            // number used for the exact row's key.
            roadmap.edges_.append(i, target, parts.costs[cost_first + (r - first)]);
        }
        const Index cost_end = parts.cost_offsets[static_cast<Index>(i + 1)];
        // With offsets giving a node 2 rows and 5 costs, the first 2 went to the edges above and
        // the last 3 are kept as surplus.
        if (cost_end - cost_first > end - first) {
            roadmap.surplus_costs_.emplace(
                static_cast<int>(i),
                std::vector<double>(parts.costs.data() + cost_first + (end - first),
                                    parts.costs.data() + cost_end));
        }
        // Only a width that differs from the state size is stored, as in an add, so the map stays
        // empty for ordinary roadmaps.
        if (end == first && parts.empty_widths[static_cast<Index>(i)] != parts.state_size) {
            roadmap.empty_widths_.emplace(
                static_cast<int>(i), static_cast<Index>(parts.empty_widths[static_cast<Index>(i)]));
        }
    }
    // Appended in id order, so the tree has the shape the exported roadmap's tree had.
    for (std::size_t i = 0; i < n; ++i) {
        roadmap.tree_.append_state(
            Eigen::Map<const Eigen::VectorXd>(roadmap.state_data(static_cast<int>(i)), Index(d)));
    }
    return roadmap;
}
