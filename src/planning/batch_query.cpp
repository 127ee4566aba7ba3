#include "planning/batch_query.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include "bindings/lock_free_checkpoint.hpp"
#include "common/read_guard.hpp"

namespace py = pybind11;

namespace {

// Bytes of physical memory, or infinity where the system does not tell.
double physical_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0)
        return static_cast<double>(pages) * static_cast<double>(page_size);
#endif
    return std::numeric_limits<double>::infinity();
}

// The queries with strides the searches can step by: whole coordinates, never backwards.
// Anything else is copied into a C-ordered array first.
QueryArray steppable(const QueryArray& given) {
    for (py::ssize_t axis = 0; axis < given.ndim(); ++axis) {
        const py::ssize_t stride = given.strides(axis);
        if (stride < 0 || stride % static_cast<py::ssize_t>(sizeof(double)) != 0) {
            using Packed = py::array_t<double, py::array::c_style | py::array::forcecast>;
            Packed packed = Packed::ensure(given);
            if (!packed) throw py::error_already_set();
            return packed;
        }
    }
    return given;
}

}  // namespace

py::tuple batch_query(const kdTree& tree, const QueryArray& given, int k, int workers) {
    const QueryArray queries = steppable(given);
    if (queries.ndim() != 2) {
        throw py::value_error("query: queries must be a 2-D array with one query per row, not " +
                              std::to_string(queries.ndim()) + "-D");
    }
    if (k < 1) throw py::value_error("query: k must be at least 1");
    if (workers == 0 || workers < -1) {
        throw py::value_error("query: workers must be -1 (one per hardware thread) or at least 1");
    }
    const py::ssize_t rows = queries.shape(0);
    // Both answer arrays take 16 bytes per entry. Counts whose size cannot even be stated, or
    // that exceed the machine's memory (a k far beyond the tree's size asks for wide rows of
    // placeholders), are refused before anything is allocated.
    constexpr auto kEntryBytes = static_cast<py::ssize_t>(sizeof(std::int64_t) + sizeof(double));
    constexpr auto kLargest = std::numeric_limits<py::ssize_t>::max() / kEntryBytes;
    if (rows > kLargest / k) {
        throw std::length_error("query: " + std::to_string(rows) + " queries with k = " +
                                std::to_string(k) + " give more answers than memory can hold");
    }
    const double needed =
        static_cast<double>(rows) * static_cast<double>(k) * static_cast<double>(kEntryBytes);
    if (needed > physical_memory()) {
        PyErr_SetString(PyExc_MemoryError, ("query: " + std::to_string(rows) +
                                            " queries with k = " + std::to_string(k) + " need " +
                                            std::to_string(needed / (1 << 30)) +
                                            " GiB for their answers, more than this machine has")
                                               .c_str());
        throw py::error_already_set();
    }
    py::array_t<std::int64_t> ids({rows, static_cast<py::ssize_t>(k)});
    py::array_t<double> distances({rows, static_cast<py::ssize_t>(k)});
    {
        constexpr auto kDouble = static_cast<py::ssize_t>(sizeof(double));
        const Eigen::Map<const RowMajorMatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>
            in(queries.data(), rows, queries.shape(1),
               Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(queries.strides(0) / kDouble,
                                                             queries.strides(1) / kDouble));
        Eigen::Map<RowMajorMatrixXi64> out_ids(ids.mutable_data(), rows, k);
        Eigen::Map<RowMajorMatrixXd> out_distances(distances.mutable_data(), rows, k);
        // Taken while the lock is held, so that no append can slip in before the batch starts.
        const ReadGuard guard(tree.readers());
        LockFreeCheckpoint check;
        const py::gil_scoped_release release;
        tree.k_nearest_batch(in, k, out_ids, out_distances, workers, [&check] { check(); });
    }
    return py::make_tuple(std::move(ids), std::move(distances));
}
