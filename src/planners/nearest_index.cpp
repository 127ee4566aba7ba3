#include "planners/nearest_index.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Fewest queries per thread for which a batch's searches are shared among threads.
constexpr std::size_t kMinQueriesPerThread = 256;

}  // namespace

NearestIndex::NearestIndex(const StateSpace& space, const Roadmap& roadmap,
                           const Checkpoint& checkpoint)
    : space_(space), roadmap_(roadmap), shared_(space.embedding_is_identity()) {
    if (roadmap.n_states() > 0 && roadmap.state_size() != space.dimension()) {
        throw std::invalid_argument("NearestIndex: the roadmap holds states of length " +
                                    std::to_string(roadmap.state_size()) + ", the space's have " +
                                    std::to_string(space.dimension()));
    }
    scratch_.query.resize(1, space.embedding_dimension());
    if (shared_ || roadmap.n_states() == 0) {
        indexed_ = shared_ ? roadmap.n_states() : 0;
        return;
    }
    // A balanced tree over what is there already; later nodes are appended.
    RowMajorMatrixXd embedded(roadmap.n_states(), space.embedding_dimension());
    for (int i = 0; i < roadmap.n_states(); ++i) {
        space.embed(roadmap.state_data(i), embedded.row(i).data());
    }
    own_ = kdTree(embedded, checkpoint);
    indexed_ = roadmap.n_states();
}

void NearestIndex::sync() {
    if (shared_) {
        indexed_ = roadmap_.n_states();
        return;
    }
    Eigen::VectorXd embedded(space_.embedding_dimension());
    for (; indexed_ < roadmap_.n_states(); ++indexed_) {
        space_.embed(roadmap_.state_data(indexed_), embedded.data());
        own_.append_state(embedded);
    }
}

void NearestIndex::k_nearest(const double* state, int k, std::vector<Neighbor>& out) const {
    if (k < 1)
        throw std::invalid_argument("k_nearest: k must be at least 1, not " + std::to_string(k));
    out.clear();
    if (indexed_ == 0) return;
    scratch_.query.resize(1, space_.embedding_dimension());
    space_.embed(state, scratch_.query.data());
    k_nearest_of_query(k, scratch_, out);
}

void NearestIndex::k_nearest_of_query(int k, Scratch& scratch, std::vector<Neighbor>& out) const {
    // Asks for one answer more than wanted and widens the search while the last wanted and
    // the first unwanted answer tie, so that every state sharing the k-th distance is seen
    // before the tie rule picks among them.
    int asked = k >= indexed_ ? indexed_ : k + 1;  // k + 1 may not fit an int
    for (;;) {
        scratch.ids.resize(1, asked);
        scratch.squared.resize(1, asked);
        tree().k_nearest_batch(scratch.query, asked, scratch.ids, scratch.squared);
        const bool all = asked == indexed_;
        if (all || asked <= k || scratch.squared(0, asked - 1) > scratch.squared(0, k - 1)) break;
        asked = static_cast<int>(std::min<std::int64_t>(2 * std::int64_t{asked}, indexed_));
    }
    scratch.found.clear();
    for (int m = 0; m < asked; ++m) {
        scratch.found.push_back(
            {static_cast<std::int32_t>(scratch.ids(0, m)), scratch.squared(0, m)});
    }
    keep_nearest(scratch.found, k, out);
}

void NearestIndex::keep_nearest(std::vector<Neighbor>& found, int k, std::vector<Neighbor>& out) {
    // The tie rule: by distance, then by node id.
    std::sort(found.begin(), found.end(), [](const Neighbor& a, const Neighbor& b) {
        return a.squared_distance < b.squared_distance ||
               (a.squared_distance == b.squared_distance && a.id < b.id);
    });
    const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(k), found.size());
    out.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kept));
}

void NearestIndex::k_nearest_embedded(const double* embedded, std::size_t n, int k, int workers,
                                      std::vector<std::vector<Neighbor>>& out) const {
    if (k < 1) {
        throw std::invalid_argument("k_nearest_embedded: k must be at least 1, not " +
                                    std::to_string(k));
    }
    if (workers < 1) {
        throw std::invalid_argument("k_nearest_embedded: workers must be at least 1, not " +
                                    std::to_string(workers));
    }
    out.resize(n);
    // A thread is started per call: below a few hundred queries each, starting it costs more
    // than the searches it takes over.
    const auto useful = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(workers), n / kMinQueriesPerThread));
    Scratch scratch;
    answer_embedded(embedded, n, k, std::max(1, useful), scratch, out.data());
}

void NearestIndex::k_nearest_embedded(const double* embedded, std::size_t n, int k,
                                      std::vector<Neighbor>* out) const {
    if (k < 1) {
        throw std::invalid_argument("k_nearest_embedded: k must be at least 1, not " +
                                    std::to_string(k));
    }
    Scratch scratch;
    answer_embedded(embedded, n, k, 1, scratch, out);
}

void NearestIndex::answer_embedded(const double* embedded, std::size_t n, int k, int workers,
                                   Scratch& scratch, std::vector<Neighbor>* out) const {
    for (std::size_t i = 0; i < n; ++i) out[i].clear();
    if (indexed_ == 0 || n == 0) return;
    const int width = space_.embedding_dimension();
    const Eigen::Map<const RowMajorMatrixXd> queries(embedded, static_cast<Eigen::Index>(n), width);
    // One search for all, with the one answer more that shows a tie at the k-th place; a
    // query that has one is answered again on its own, widening as k_nearest does.
    const int asked = k >= indexed_ ? indexed_ : k + 1;
    scratch.ids.resize(static_cast<Eigen::Index>(n), asked);
    scratch.squared.resize(static_cast<Eigen::Index>(n), asked);
    const RowMajorMatrixXi64& ids = scratch.ids;
    const RowMajorMatrixXd& squared = scratch.squared;
    tree().k_nearest_batch(queries, asked, scratch.ids, scratch.squared, workers);
    for (std::size_t i = 0; i < n; ++i) {
        const auto row = static_cast<Eigen::Index>(i);
        const bool tied =
            asked != indexed_ && asked > k && !(squared(row, asked - 1) > squared(row, k - 1));
        if (tied) {
            // Rare: its own buffers, so the batch's answers stay where they are.
            Scratch alone;
            alone.query = queries.row(row);
            k_nearest_of_query(k, alone, out[i]);
            continue;
        }
        // Answers at distances that strictly grow, up to the first one dropped, are in the tie
        // rule's order already, as nearly all are: they are kept as they come.
        const int kept = std::min(k, asked);
        const int compared = std::min(kept + 1, asked);
        bool increasing = true;
        for (int m = 1; m < compared && increasing; ++m) {
            increasing = squared(row, m - 1) < squared(row, m);
        }
        if (increasing) {
            std::vector<Neighbor>& answer = out[i];
            answer.resize(static_cast<std::size_t>(kept));
            for (int m = 0; m < kept; ++m) {
                answer[static_cast<std::size_t>(m)] = {static_cast<std::int32_t>(ids(row, m)),
                                                       squared(row, m)};
            }
            continue;
        }
        scratch.found.clear();
        for (int m = 0; m < asked; ++m) {
            scratch.found.push_back({static_cast<std::int32_t>(ids(row, m)), squared(row, m)});
        }
        keep_nearest(scratch.found, k, out[i]);
    }
}
