#include "roadmap/prm.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void call(const BuildCheckpoint& checkpoint) {
    if (checkpoint) checkpoint();
}

// The accepted neighbours of one sample, as rows of its candidate matrix, and their costs.
class AcceptedEdges {
  public:
    explicit AcceptedEdges(int columns) : columns(columns) {}

    void clear() {
        rows.clear();
        costs.clear();
    }

    void add(Eigen::Index row, double cost) {
        rows.push_back(row);
        costs.push_back(cost);
    }

    bool empty() const { return rows.empty(); }

    // One row per accepted neighbour, `columns` wide, as add_node takes them.
    Eigen::MatrixXd neighbor_matrix(const Eigen::MatrixXd& candidates) const {
        Eigen::MatrixXd matrix =
            Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows.size()), columns);
        // A space whose dimension differs from its samples is refused by add_node; until
        // then, never copy more coordinates than a state has.
        const Eigen::Index shared = std::min(columns, candidates.cols());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            matrix.row(static_cast<Eigen::Index>(r)).head(shared) =
                candidates.row(rows[r]).head(shared);
        }
        return matrix;
    }

    Eigen::VectorXd cost_vector() const {
        return Eigen::Map<const Eigen::VectorXd>(costs.data(),
                                                 static_cast<Eigen::Index>(costs.size()));
    }

  private:
    Eigen::Index columns;
    std::vector<Eigen::Index> rows;
    std::vector<double> costs;
};

// Offers `sample` its `k` nearest roadmap states, in order, and adds it with an edge to each
// that `space` allows, priced by `space`. `accepted_one` is told of every accepted edge and
// returns false to stop offering the remaining candidates. Returns whether any edge was made.
template <typename AcceptedOne>
bool connect_sample(Roadmap& roadmap, const Eigen::VectorXd& sample, int k,
                    const SearchSpace& space, AcceptedEdges& accepted, AcceptedOne accepted_one) {
    const Eigen::MatrixXd candidates = roadmap.k_states_nearest(sample, k);
    accepted.clear();
    for (Eigen::Index m = 0; m < candidates.rows(); ++m) {
        const Eigen::VectorXd candidate = candidates.row(m).transpose();
        // Asked only from the new sample to the stored state, and priced only once allowed;
        // the stored state gets the same cost as its back edge.
        if (!space.valid_transition(sample, candidate)) continue;
        accepted.add(m, space.transition_cost(sample, candidate));
        if (!accepted_one()) break;
    }
    roadmap.add_node(sample, accepted.neighbor_matrix(candidates), accepted.cost_vector());
    return !accepted.empty();
}

std::string describe_fruitless_samples() {
    return "build_prm: " + std::to_string(PrmLimits::kMaxFruitlessSamples) +
           " consecutive samples brought no valid transition to any of their nearest states; "
           "check the space's valid_transition";
}

std::string describe_empty_batches(const std::string& function) {
    return function + ": " + std::to_string(PrmLimits::kMaxEmptyBatches) +
           " consecutive batches brought no samples; check the space's sample_free_space";
}

}  // namespace

Roadmap build_prm(int target_count, int batch_size, int k, const SearchSpace& space,
                  const BuildCheckpoint& checkpoint) {
    if (batch_size < 1) throw std::invalid_argument("build_prm: batch_size must be at least 1");
    if (k < 1) throw std::invalid_argument("build_prm: k must be at least 1");

    Roadmap roadmap;
    const Eigen::MatrixXd empty_neighbors(0, 0);
    const Eigen::VectorXd empty_costs(0);

    const Eigen::MatrixXd first = space.sample_free_space(batch_size);
    call(checkpoint);
    if (first.rows() < batch_size) {
        throw std::invalid_argument("build_prm: the first batch has " +
                                    std::to_string(first.rows()) + " samples, fewer than the " +
                                    std::to_string(batch_size) + " asked for");
    }
    for (int i = 0; i < batch_size; ++i) {
        roadmap.add_node(first.row(i).transpose(), empty_neighbors, empty_costs);
    }

    // Starts at the batch size and grows by one per accepted edge; an edge counts once.
    // Wider than the target: after reaching it, the rest of the batch still adds one edge per
    // sample, which must not overflow even at the largest target.
    std::int64_t running_count = batch_size;
    int fruitless_samples = 0;
    int empty_batches = 0;
    AcceptedEdges accepted(space.dimension());
    while (running_count < target_count) {
        const Eigen::MatrixXd batch = space.sample_free_space(batch_size);
        call(checkpoint);
        if (batch.rows() == 0) {
            if (++empty_batches >= PrmLimits::kMaxEmptyBatches) {
                throw std::runtime_error(describe_empty_batches("build_prm"));
            }
            continue;
        }
        empty_batches = 0;

        for (Eigen::Index j = 0; j < batch.rows(); ++j) {
            const bool connected =
                connect_sample(roadmap, batch.row(j).transpose(), k, space, accepted,
                               [&] { return ++running_count < target_count; });
            fruitless_samples = connected ? 0 : fruitless_samples + 1;
            if (fruitless_samples >= PrmLimits::kMaxFruitlessSamples) {
                throw std::runtime_error(describe_fruitless_samples());
            }
            call(checkpoint);
        }
    }
    return roadmap;
}

Roadmap build_roadmap(int node_count, int k, const SearchSpace& space, int batch_size,
                      const BuildProgress& progress) {
    if (node_count < 1) throw std::invalid_argument("build_roadmap: nodes must be at least 1");
    if (batch_size < 1) throw std::invalid_argument("build_roadmap: batch_size must be at least 1");
    if (k < 1) throw std::invalid_argument("build_roadmap: k must be at least 1");

    Roadmap roadmap;
    AcceptedEdges accepted(space.dimension());
    int empty_batches = 0;
    int stale_batches = 0;
    while (roadmap.n_states() < node_count) {
        const Eigen::MatrixXd batch = space.sample_free_space(batch_size);
        if (progress) progress(roadmap.n_states());
        if (batch.rows() == 0) {
            if (++empty_batches >= PrmLimits::kMaxEmptyBatches) {
                throw std::runtime_error(describe_empty_batches("build_roadmap"));
            }
            continue;
        }
        empty_batches = 0;
        const int nodes_before = roadmap.n_states();
        for (Eigen::Index j = 0; j < batch.rows() && roadmap.n_states() < node_count; ++j) {
            const Eigen::VectorXd sample = batch.row(j).transpose();
            if (roadmap.n_states() == 0) {
                roadmap.add_node(sample, Eigen::MatrixXd(0, 0), Eigen::VectorXd(0));
            } else {
                connect_sample(roadmap, sample, k, space, accepted, [] { return true; });
            }
            if (progress) progress(roadmap.n_states());
        }
        // Samples that are all stored already add no node, so the count would never be met.
        stale_batches = roadmap.n_states() == nodes_before ? stale_batches + 1 : 0;
        if (stale_batches >= PrmLimits::kMaxEmptyBatches) {
            throw std::runtime_error(
                "build_roadmap: " + std::to_string(PrmLimits::kMaxEmptyBatches) +
                " consecutive batches brought no new state; check the "
                "space's sample_free_space");
        }
    }
    if (progress) progress(roadmap.n_states());
    return roadmap;
}
