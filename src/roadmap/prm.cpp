#include "roadmap/prm.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kdtree/planar_cell_grid.hpp"

namespace {

// Working storage of connect_sample, kept across samples so that a sample allocates nothing.
struct SampleScratch {
    RowMajorMatrixXi64 ids;
    RowMajorMatrixXd squared_distances;
    Eigen::VectorXd sample;
    Eigen::VectorXd candidate;
    std::vector<std::int32_t> candidates;
    std::vector<double> candidate_states;  // the candidates' states, row after row
    std::vector<std::int32_t> targets;
    std::vector<double> costs;
};

// Whether `grid` can be asked for the candidates of `sample`: both are planar and the grid
// holds every state of `roadmap`.
bool grid_answers_for(const PlanarCellGrid* grid, const Roadmap& roadmap,
                      const Eigen::VectorXd& sample) {
    return grid != nullptr && roadmap.state_size() == 2 && sample.size() == 2 &&
           grid->size() == roadmap.n_states();
}

// Gives `grid` the states `roadmap` gained since it was last given any, in id order.
void sync_grid(PlanarCellGrid& grid, const Roadmap& roadmap) {
    if (roadmap.state_size() != 2) return;
    for (int id = grid.size(); id < roadmap.n_states(); ++id) grid.add(roadmap.state_data(id));
}

// Offers `sample` its `k` nearest roadmap states, in order, and adds it with an edge to each
// that `space` allows, priced by `space`. `accepted_one` is told of every accepted edge and
// returns false to stop offering the remaining candidates. Returns whether any edge was made.
// The roadmap receives the accepted neighbours by id: the same node as a neighbour matrix of
// the space's dimension would give, without building one per sample. `grid`, if given, holds
// the roadmap's states and names the candidates wherever it is sure of the kd-tree's answer.
template <typename AcceptedOne>
bool connect_sample(Roadmap& roadmap, const Eigen::VectorXd& sample, int k,
                    const SearchSpace& space, SampleScratch& scratch, AcceptedOne accepted_one,
                    const PlanarCellGrid* grid = nullptr) {
    if (!grid_answers_for(grid, roadmap, sample) ||
        !grid->k_nearest(sample.data(), k, scratch.candidates, scratch.candidate_states)) {
        roadmap.k_nearest_ids(sample, k, scratch.ids, scratch.squared_distances);
        const auto count = static_cast<std::size_t>(scratch.ids.cols());
        const auto width = static_cast<std::size_t>(roadmap.state_size());
        scratch.candidates.resize(count);
        scratch.candidate_states.resize(count * width);
        for (std::size_t m = 0; m < count; ++m) {
            const auto id = static_cast<std::int32_t>(scratch.ids(0, static_cast<Eigen::Index>(m)));
            scratch.candidates[m] = id;
            std::copy_n(roadmap.state_data(id), width, scratch.candidate_states.data() + m * width);
        }
    }
    // The back edges go to lists all over memory: where they lie is fetched while the motions
    // are checked.
    roadmap.prefetch_edge_lists(scratch.candidates.data(), scratch.candidates.size(), false);
    scratch.targets.clear();
    scratch.costs.clear();
    const Eigen::Index width = roadmap.state_size();
    for (std::size_t m = 0; m < scratch.candidates.size(); ++m) {
        const std::int32_t id = scratch.candidates[m];
        scratch.candidate = Eigen::Map<const Eigen::VectorXd>(
            scratch.candidate_states.data() + m * static_cast<std::size_t>(width), width);
        // Asked only from the new sample to the stored state, and priced only once allowed;
        // the stored state gets the same cost as its back edge.
        if (!space.valid_transition(sample, scratch.candidate)) continue;
        scratch.targets.push_back(id);
        scratch.costs.push_back(space.transition_cost(sample, scratch.candidate));
        if (!accepted_one()) break;
    }
    roadmap.add_node_by_ids(sample, scratch.targets, scratch.costs, space.dimension());
    return !scratch.targets.empty();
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
                  const Checkpoint& checkpoint) {
    if (batch_size < 1) throw std::invalid_argument("build_prm: batch_size must be at least 1");
    if (k < 1) throw std::invalid_argument("build_prm: k must be at least 1");

    Roadmap roadmap;
    const Eigen::MatrixXd empty_neighbors(0, 0);
    const Eigen::VectorXd empty_costs(0);

    const Eigen::MatrixXd first = space.sample_free_space(batch_size, checkpoint);
    call_checkpoint(checkpoint);
    if (first.rows() < batch_size) {
        throw std::invalid_argument("build_prm: the first batch has " +
                                    std::to_string(first.rows()) + " samples, fewer than the " +
                                    std::to_string(batch_size) + " asked for");
    }
    for (int i = 0; i < batch_size; ++i) {
        roadmap.add_node(first.row(i).transpose(), empty_neighbors, empty_costs);
    }
    PlanarCellGrid grid;
    sync_grid(grid, roadmap);

    // Starts at the batch size and grows by one per accepted edge; an edge counts once.
    // Wider than the target: after reaching it, the rest of the batch still adds one edge per
    // sample, which must not overflow even at the largest target.
    std::int64_t running_count = batch_size;
    int fruitless_samples = 0;
    int empty_batches = 0;
    SampleScratch scratch;
    while (running_count < target_count) {
        const Eigen::MatrixXd batch = space.sample_free_space(batch_size, checkpoint);
        call_checkpoint(checkpoint);
        if (batch.rows() == 0) {
            if (++empty_batches >= PrmLimits::kMaxEmptyBatches) {
                throw std::runtime_error(describe_empty_batches("build_prm"));
            }
            continue;
        }
        empty_batches = 0;

        for (Eigen::Index j = 0; j < batch.rows(); ++j) {
            scratch.sample = batch.row(j).transpose();
            const bool connected = connect_sample(
                roadmap, scratch.sample, k, space, scratch,
                [&] { return ++running_count < target_count; }, &grid);
            sync_grid(grid, roadmap);
            fruitless_samples = connected ? 0 : fruitless_samples + 1;
            if (fruitless_samples >= PrmLimits::kMaxFruitlessSamples) {
                throw std::runtime_error(describe_fruitless_samples());
            }
            call_checkpoint(checkpoint);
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
    SampleScratch scratch;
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
                connect_sample(roadmap, sample, k, space, scratch, [] { return true; });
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
