#include "planners/roadmap_builder.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "planners/sampler.hpp"

namespace {

// Working storage of one batch, kept across batches so that later batches allocate little.
struct BatchScratch {
    std::vector<double> draws;                   // the sampler's valid states, row after row
    std::vector<double> accepted;                // the new valid draws, row after row
    std::vector<double> embedded;                // their embeddings
    std::vector<std::vector<Neighbor>> nearest;  // per accepted draw, among the roadmap
    std::vector<Neighbor> merged;
    // Candidate pairs of the whole batch: draw p of accepted is offered pair_targets[j] for j
    // in [pair_begin[p], pair_begin[p + 1]).
    std::vector<std::size_t> pair_begin;
    std::vector<std::int32_t> pair_targets;
    std::vector<double> starts;
    std::vector<double> ends;
    std::vector<std::uint8_t> motion_valid;
    std::vector<std::int32_t> targets;
    std::vector<double> costs;
};

bool ordered_by_distance_then_id(const Neighbor& a, const Neighbor& b) {
    return a.squared_distance < b.squared_distance ||
           (a.squared_distance == b.squared_distance && a.id < b.id);
}

double squared_between(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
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
    const int e = states.embedding_dimension();
    const auto embedded_width = static_cast<std::size_t>(e);
    BatchScratch s;
    const std::unique_ptr<Sampler> uniform = options.sampler ? nullptr : make_uniform_sampler();
    const Sampler& sampler = options.sampler ? *options.sampler : *uniform;
    int fruitless = 0;
    Eigen::VectorXd state(d);

    while (roadmap.n_states() < termination.aim()) {
        call_checkpoint(termination.checkpoint);
        if (termination.out_of_time()) return BuildStatus::kOutOfTime;

        s.draws.clear();
        const auto attempts =
            static_cast<std::size_t>(termination.attempts(options.batch_size, roadmap.n_states()));
        const std::size_t drawn = sampler.sample(space, engine, attempts, s.draws);

        // The new valid draws, as many as the round still takes; a draw equal to a stored state
        // or an earlier draw would add no node and is passed over.
        const std::int64_t room = termination.aim() - roadmap.n_states();
        s.accepted.clear();
        s.embedded.clear();
        std::size_t count = 0;
        for (std::size_t i = 0; i < drawn && static_cast<std::int64_t>(count) < room; ++i) {
            const double* draw = &s.draws[i * width];
            state = Eigen::Map<const Eigen::VectorXd>(draw, d);
            if (roadmap.find_index(state)) continue;
            bool repeated = false;
            for (std::size_t q = 0; q < count && !repeated; ++q) {
                repeated = std::equal(draw, draw + d, &s.accepted[q * width]);
            }
            if (repeated) continue;
            s.accepted.insert(s.accepted.end(), draw, draw + d);
            s.embedded.resize((count + 1) * embedded_width);
            states.embed(draw, &s.embedded[count * embedded_width]);
            ++count;
        }
        if (count == 0) {
            if (++fruitless >= kMaxFruitlessBatches) return BuildStatus::kNoFreeRoom;
            continue;
        }
        fruitless = 0;

        // Every draw's k nearest among the roadmap (by the index) and the batch's earlier draws
        // (directly), under the one tie rule: distance, then node id.
        const std::int32_t first_id = roadmap.n_states();
        s.pair_begin.assign(1, 0);
        s.pair_targets.clear();
        s.starts.clear();
        s.ends.clear();
        // The roadmap does not change within a batch, so the draws' searches of it are
        // independent: asked all at once, they share the threads.
        index.k_nearest_embedded(s.embedded.data(), count, options.k, options.workers, s.nearest);
        for (std::size_t p = 0; p < count; ++p) {
            const double* draw = &s.accepted[p * width];
            s.merged = s.nearest[p];
            for (std::size_t q = 0; q < p; ++q) {
                s.merged.push_back({first_id + static_cast<std::int32_t>(q),
                                    squared_between(&s.embedded[p * embedded_width],
                                                    &s.embedded[q * embedded_width], e)});
            }
            const auto k = std::min(static_cast<std::size_t>(options.k), s.merged.size());
            std::partial_sort(s.merged.begin(), s.merged.begin() + static_cast<std::ptrdiff_t>(k),
                              s.merged.end(), ordered_by_distance_then_id);
            for (std::size_t m = 0; m < k; ++m) {
                const std::int32_t target = s.merged[m].id;
                const double* end =
                    target < first_id
                        ? roadmap.state_data(target)
                        : &s.accepted[static_cast<std::size_t>(target - first_id) * width];
                s.pair_targets.push_back(target);
                s.starts.insert(s.starts.end(), draw, draw + d);
                s.ends.insert(s.ends.end(), end, end + d);
            }
            s.pair_begin.push_back(s.pair_targets.size());
        }
        s.motion_valid.resize(s.pair_targets.size());
        if (!s.pair_targets.empty()) {
            space.validity.valid_motions(s.starts.data(), s.ends.data(), s.pair_targets.size(),
                                         s.motion_valid.data());
        }

        for (std::size_t p = 0; p < count; ++p) {
            s.targets.clear();
            s.costs.clear();
            for (std::size_t j = s.pair_begin[p]; j < s.pair_begin[p + 1]; ++j) {
                if (s.motion_valid[j] == 0) continue;
                s.targets.push_back(s.pair_targets[j]);
                s.costs.push_back(
                    edge_cost(states, options.cost, &s.starts[j * width], &s.ends[j * width]));
            }
            state = Eigen::Map<const Eigen::VectorXd>(&s.accepted[p * width], d);
            roadmap.add_node_by_ids(state, s.targets, s.costs, d);
        }
        index.sync();
        if (progress) progress(roadmap.n_states());
    }
    return BuildStatus::kComplete;
}
