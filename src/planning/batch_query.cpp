#include "planning/batch_query.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "planning/lock_free_checkpoint.hpp"

namespace py = pybind11;

py::tuple batch_query(const kdTree& tree, const QueryArray& queries, int k, int workers) {
    if (queries.ndim() != 2) {
        throw py::value_error("query: queries must be a 2-D array with one query per row, not " +
                              std::to_string(queries.ndim()) + "-D");
    }
    if (k < 1) throw py::value_error("query: k must be at least 1");
    if (workers == 0 || workers < -1) {
        throw py::value_error("query: workers must be -1 (one per hardware thread) or at least 1");
    }
    const py::ssize_t rows = queries.shape(0);
    // Both answer arrays take 16 bytes per entry; refuse counts whose size cannot be stated.
    constexpr auto kLargest = std::numeric_limits<py::ssize_t>::max() / 16;
    if (rows > kLargest / k) {
        throw std::length_error("query: " + std::to_string(rows) + " queries with k = " +
                                std::to_string(k) + " give more answers than memory can hold");
    }
    py::array_t<std::int64_t> ids({rows, static_cast<py::ssize_t>(k)});
    py::array_t<double> distances({rows, static_cast<py::ssize_t>(k)});
    {
        const Eigen::Map<const RowMajorMatrixXd> in(queries.data(), rows, queries.shape(1));
        Eigen::Map<RowMajorMatrixXi64> out_ids(ids.mutable_data(), rows, k);
        Eigen::Map<RowMajorMatrixXd> out_distances(distances.mutable_data(), rows, k);
        // Taken while the lock is held, so that no append can slip in before the batch starts.
        const kdTree::ReadGuard guard(tree);
        LockFreeCheckpoint check;
        const py::gil_scoped_release release;
        tree.k_nearest_batch(in, k, out_ids, out_distances, workers, [&check] { check(); });
    }
    return py::make_tuple(std::move(ids), std::move(distances));
}
