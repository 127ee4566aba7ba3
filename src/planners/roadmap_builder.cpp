#include "planners/roadmap_builder.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "planners/components.hpp"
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

// The waves of ConnectRule::kOncePerComponent over the batch's candidate pairs (s.pair_targets,
// nearest first per draw; draw p is node first_id + p): fills s.motion_valid with 1 for the
// pairs that become edges and 0 for every other, and leaves `components` joined by those edges.
void ask_in_waves(const ValidityChecker& validity, BatchScratch& s, Components& components,
                  const std::int32_t first_id, const std::size_t count, const std::size_t width) {
    // A pair is kUnasked until its wave, then 1 (an edge) or 0 (refused, or joined already).
    constexpr std::uint8_t kUnasked = 2;
    std::fill(s.motion_valid.begin(), s.motion_valid.end(), kUnasked);
    std::vector<std::size_t> wave;
    std::unordered_map<std::int32_t, std::int32_t> hoped;  // root -> root it is hoped to join
    std::vector<std::uint8_t> answers;
    std::vector<double> wave_starts;
    std::vector<double> wave_ends;
    for (;;) {
        wave.clear();
        wave_starts.clear();
        wave_ends.clear();
        // Each pick is taken as an edge already for the picks after it in the wave, so that a
        // batch of fresh samples in open space, each its own component, is not asked about
        // every pair among them; a pick that fails is made up for in the next wave.
        hoped.clear();
        auto hoped_root = [&hoped](std::int32_t root) {
            for (auto found = hoped.find(root); found != hoped.end(); found = hoped.find(root)) {
                root = found->second;
            }
            return root;
        };
        for (std::size_t p = 0; p < count; ++p) {
            const std::int32_t own = components.find(first_id + static_cast<std::int32_t>(p));
            std::int32_t hoped_own = hoped_root(own);
            for (std::size_t j = s.pair_begin[p]; j < s.pair_begin[p + 1]; ++j) {
                if (s.motion_valid[j] != kUnasked) continue;
                const std::int32_t root = components.find(s.pair_targets[j]);
                if (root == own) {
                    s.motion_valid[j] = 0;  // joined already, through an edge made before
                    continue;
                }
                const std::int32_t hoped_target = hoped_root(root);
                if (hoped_target == hoped_own) continue;
                hoped[hoped_target] = hoped_own;
                wave.push_back(j);
            }
        }
        if (wave.empty()) return;
        for (const std::size_t j : wave) {
            wave_starts.insert(wave_starts.end(), &s.starts[j * width], &s.starts[(j + 1) * width]);
            wave_ends.insert(wave_ends.end(), &s.ends[j * width], &s.ends[(j + 1) * width]);
        }
        answers.assign(wave.size(), 0);
        validity.valid_motions(wave_starts.data(), wave_ends.data(), wave.size(), answers.data());
        for (std::size_t w = 0; w < wave.size(); ++w) {
            const std::size_t j = wave[w];
            s.motion_valid[j] = answers[w];
            if (answers[w] == 0) continue;
            const std::size_t p = static_cast<std::size_t>(
                std::upper_bound(s.pair_begin.begin(), s.pair_begin.end(), j) -
                s.pair_begin.begin() - 1);
            components.join(first_id + static_cast<std::int32_t>(p), s.pair_targets[j]);
        }
    }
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
    const auto batch = static_cast<std::size_t>(options.batch_size);
    BatchScratch s;
    const std::unique_ptr<Sampler> uniform = options.sampler ? nullptr : make_uniform_sampler();
    const Sampler& sampler = options.sampler ? *options.sampler : *uniform;
    int fruitless = 0;
    Eigen::VectorXd state(d);
    Components components;
    if (options.connect == ConnectRule::kOncePerComponent) components = Components(roadmap);

    while (roadmap.n_states() < termination.node_budget) {
        call_checkpoint(termination.checkpoint);
        if (termination.out_of_time()) return BuildStatus::kOutOfTime;

        s.draws.clear();
        const std::size_t drawn = sampler.sample(space, engine, batch, s.draws);

        // The new valid draws, as many as the budget still takes; a draw equal to a stored state
        // or an earlier draw would add no node and is passed over.
        const std::int64_t room = termination.node_budget - roadmap.n_states();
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
        if (options.connect == ConnectRule::kOncePerComponent) {
            components.grow_to(first_id + static_cast<std::int32_t>(count));
            ask_in_waves(space.validity, s, components, first_id, count, width);
        } else if (!s.pair_targets.empty()) {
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
