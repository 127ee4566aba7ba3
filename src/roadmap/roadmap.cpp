#include "roadmap/roadmap.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "roadmap/exceptions.hpp"

namespace {

using Eigen::Index;

constexpr const char* kStateSizeMessage =
    "Given state does not have the same size as the Roadmap's state space";
constexpr const char* kNoCoordinatesMessage = "add_node: a state must have at least one coordinate";
constexpr const char* kNeighborSizeMessage =
    "Given neighbor state does not have the same size as the Roadmap's state space";

// One edge that an `add_node` call makes: row `row` of its neighbour matrix names node `target`.
struct Link {
    Index row;
    int target;
};

// A node's edge lists grown by `extra` rows at their end, the existing rows and their costs
// kept. A node without edges takes the roadmap's width whatever its stored matrix had, and
// costs beyond the rows are dropped so that entry k stays the cost of row k.
struct GrownLists {
    Eigen::MatrixXd neighbors;
    Eigen::VectorXd costs;
};

GrownLists grown_lists(const RoadmapNode& node, Index extra, Index width) {
    const Index rows = node.neighbors.rows();
    GrownLists grown{Eigen::MatrixXd(rows + extra, width), Eigen::VectorXd(rows + extra)};
    if (rows > 0) {
        grown.neighbors.topRows(rows) = node.neighbors;
        grown.costs.head(rows) = node.costs.head(rows);
    }
    return grown;
}

// Room for `extra` more edges. Growing geometrically keeps a node that gains back edges one at
// a time from being copied on every gain.
void make_room(std::vector<RoadmapEdge>& edges, std::size_t extra) {
    const std::size_t needed = edges.size() + extra;
    if (needed > edges.capacity()) edges.reserve(std::max(needed, 2 * edges.capacity()));
}

}  // namespace

Roadmap::Roadmap(int state_size) : state_size_(state_size) {}

void Roadmap::add_node(const Eigen::VectorXd& state, const Eigen::MatrixXd& neighbors,
                       const Eigen::VectorXd& costs) {
    // A state without coordinates cannot be indexed; it is refused before it could fix the
    // state size, which keeps the roadmap usable.
    if (state_size_ < 0) {
        if (state.size() == 0) throw std::invalid_argument(kNoCoordinatesMessage);
        if (state.size() > std::numeric_limits<int>::max()) {
            throw std::length_error("add_node: state is too long");
        }
        state_size_ = static_cast<int>(state.size());
    } else if (state.size() != state_size_) {
        throw BadStateSizeException(kStateSizeMessage);
    } else if (state.size() == 0) {
        throw std::invalid_argument(kNoCoordinatesMessage);
    }
    if (!state.allFinite()) {
        throw std::invalid_argument("add_node: state must not contain NaN or infinity");
    }
    const Index rows = neighbors.rows();
    if (rows > 0 && neighbors.cols() != state_size_) {
        throw BadStateSizeException(kNeighborSizeMessage);
    }
    if (!neighbors.allFinite()) {
        throw std::invalid_argument("add_node: neighbor states must not contain NaN or infinity");
    }
    if (costs.size() < rows) {
        throw std::invalid_argument("add_node: " + std::to_string(costs.size()) +
                                    " costs given for " + std::to_string(rows) +
                                    " neighbor states");
    }
    const std::optional<int> existing = find_index(state);
    if (!existing && n_states_ == std::numeric_limits<int>::max()) {
        throw std::length_error("add_node: the roadmap is full");
    }

    // Find every neighbour before anything changes.
    std::vector<Link> links;
    links.reserve(static_cast<std::size_t>(rows));
    for (Index i = 0; i < rows; ++i) {
        const std::optional<int> target = find_index(neighbors.row(i).transpose());
        if (!target) throw MissingStateRoadmapException();
        if (existing && *target == *existing) continue;
        links.push_back({i, *target});
    }
    if (existing && links.empty()) return;

    // A neighbour named in several rows gets one back edge, with the cost of its last row.
    std::vector<Link> by_target = links;
    std::stable_sort(by_target.begin(), by_target.end(),
                     [](const Link& a, const Link& b) { return a.target < b.target; });
    std::vector<Link> back_edges;
    back_edges.reserve(by_target.size());
    for (std::size_t j = 0; j < by_target.size(); ++j) {
        if (j + 1 == by_target.size() || by_target[j + 1].target != by_target[j].target) {
            back_edges.push_back(by_target[j]);
        }
    }

    // Prepare every grown list, so that the commit below cannot fail half-way.
    std::vector<GrownLists> grown;
    grown.reserve(back_edges.size());
    for (const Link& edge : back_edges) {
        grown.push_back(grown_lists(nodes_[edge.target], 1, state_size_));
        grown.back().neighbors.bottomRows(1) = state.transpose();
        grown.back().costs[grown.back().costs.size() - 1] = costs[edge.row];
        make_room(edges_[edge.target], 1);
    }

    int self = 0;
    if (existing) {
        self = *existing;
        const Index count = static_cast<Index>(links.size());
        GrownLists merged = grown_lists(nodes_[self], count, state_size_);
        const Index first = merged.neighbors.rows() - count;
        for (Index j = 0; j < count; ++j) {
            merged.neighbors.row(first + j) = neighbors.row(links[j].row);
            merged.costs[first + j] = costs[links[j].row];
        }
        std::vector<RoadmapEdge>& own_edges = edges_[self];
        make_room(own_edges, links.size());
        nodes_[self].neighbors.swap(merged.neighbors);
        nodes_[self].costs.swap(merged.costs);
        for (const Link& link : links) own_edges.push_back({link.target, costs[link.row]});
    } else {
        self = n_states_;
        std::vector<RoadmapEdge> own_edges;
        own_edges.reserve(links.size());
        for (const Link& link : links) own_edges.push_back({link.target, costs[link.row]});
        // Each step either succeeds or changes nothing; a failing step undoes the earlier ones.
        int done = 0;
        try {
            nodes_.push_back(RoadmapNode{state, neighbors, costs});
            ++done;
            edges_.push_back(std::move(own_edges));
            ++done;
            index_.emplace(state, self);
            ++done;
            lookup_.emplace(state, self);
            ++done;
            tree_.append_state(state);
        } catch (...) {
            if (done >= 4) lookup_.erase(state);
            if (done >= 3) index_.erase(state);
            if (done >= 2) edges_.pop_back();
            if (done >= 1) nodes_.pop_back();
            throw;
        }
        ++n_states_;
    }

    for (std::size_t j = 0; j < back_edges.size(); ++j) {
        RoadmapNode& neighbor = nodes_[back_edges[j].target];
        neighbor.neighbors.swap(grown[j].neighbors);
        neighbor.costs.swap(grown[j].costs);
        edges_[back_edges[j].target].push_back({self, costs[back_edges[j].row]});
    }
}

std::optional<int> Roadmap::find_index(const Eigen::VectorXd& state) const {
    if (state.hasNaN()) return std::nullopt;
    const auto found = lookup_.find(state);
    if (found == lookup_.end()) return std::nullopt;
    return found->second;
}

const RoadmapNode& Roadmap::node_at(const Eigen::VectorXd& state) const {
    const std::optional<int> index = find_index(state);
    if (!index) throw MissingStateRoadmapException();
    return nodes_[*index];
}

std::vector<RoadmapNode> Roadmap::nodes() const {
    std::vector<RoadmapNode> result;
    result.reserve(index_.size());
    for (const auto& entry : index_) result.push_back(nodes_[entry.second]);
    return result;
}

Eigen::MatrixXd Roadmap::states() const {
    if (state_size_ < 0) return Eigen::MatrixXd(0, 0);
    Eigen::MatrixXd result(n_states_, state_size_);
    Index row = 0;
    for (const auto& entry : index_) result.row(row++) = entry.first.transpose();
    return result;
}

void Roadmap::check_query(const Eigen::VectorXd& state, const char* function) const {
    if (tree_.empty()) throw EmptyTreeException();
    if (state.size() != state_size_) throw BadStateSizeException();
    if (state.hasNaN()) {
        throw std::invalid_argument(std::string(function) + ": query must not contain NaN");
    }
}

int Roadmap::index_of_stored(const Eigen::VectorXd& state) const {
    // The kd-tree returns exact copies of stored states, so a failure here is a broken
    // invariant, not a missing state.
    return lookup_.at(state);
}

RoadmapNode Roadmap::node_nearest(const Eigen::VectorXd& state) const {
    check_query(state, "node_nearest");
    return nodes_[index_of_stored(tree_.nearest_neighbor(state))];
}

std::vector<RoadmapNode> Roadmap::k_nodes_nearest(const Eigen::VectorXd& state, int k) const {
    const Eigen::MatrixXd found = nearest_states(state, k, "k_nodes_nearest");
    std::vector<RoadmapNode> result;
    result.reserve(static_cast<std::size_t>(found.rows()));
    for (Index i = 0; i < found.rows(); ++i) {
        result.push_back(nodes_[index_of_stored(found.row(i).transpose())]);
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
