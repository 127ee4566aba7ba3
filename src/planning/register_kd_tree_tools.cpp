#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include "kdtree/kd_tree.hpp"
#include "module/casters.hpp"
#include "planning/registration.hpp"

namespace py = pybind11;

namespace {

// How often a batch running without the interpreter lock takes it back to look for Ctrl-C:
// often enough to stop promptly, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kSignalCheckInterval{20};

// Looks for pending signals from native work that runs without the interpreter lock, at most
// once per interval. Raises (by throwing) whatever a signal handler raised.
class SignalCheck {
  public:
    void operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_check_) return;
        next_check_ = now + kSignalCheckInterval;
        const py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }

  private:
    std::chrono::steady_clock::time_point next_check_ = std::chrono::steady_clock::now();
};

// Bytes of physical memory, or infinity where the system does not tell.
double physical_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) return static_cast<double>(pages) * page_size;
#endif
    return std::numeric_limits<double>::infinity();
}

using QueryArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using FloatArray = py::array_t<double, py::array::forcecast>;

// A float64 array is read in place whatever its strides (a broadcast or a sliced array
// included); anything else, or strides that are not whole coordinates, is converted first.
FloatArray float64_array(const py::object& given) {
    FloatArray array = FloatArray::ensure(given);
    if (!array) throw py::error_already_set();
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        const py::ssize_t stride = array.strides(axis);
        if (stride < 0 || stride % static_cast<py::ssize_t>(sizeof(double)) != 0) {
            QueryArray packed = QueryArray::ensure(array);
            if (!packed) throw py::error_already_set();
            return packed;
        }
    }
    return array;
}
using IdArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

py::tuple query(const kdTree& tree, const py::object& given, int k, int workers) {
    const FloatArray queries = float64_array(given);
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
    const auto needed = static_cast<double>(rows) * k * kEntryBytes;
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
        const kdTree::ReadGuard guard(tree);
        SignalCheck check;
        const py::gil_scoped_release release;
        tree.k_nearest_batch(in, k, out_ids, out_distances, workers, [&check] { check(); });
    }
    return py::make_tuple(std::move(ids), std::move(distances));
}

// One array of child ids, checked to hold integers that fit the tree's 32-bit ids.
std::vector<std::int32_t> child_ids(const py::array& given, const char* name) {
    if (given.ndim() != 1 || (given.dtype().kind() != 'i' && given.dtype().kind() != 'u')) {
        throw py::value_error(std::string("kd_tree_from_parts: ") + name +
                              " must be a 1-D array of integers");
    }
    const IdArray wide = IdArray::ensure(given);
    if (!wide) throw py::error_already_set();
    std::vector<std::int32_t> ids(static_cast<std::size_t>(wide.shape(0)));
    for (py::ssize_t i = 0; i < wide.shape(0); ++i) {
        const std::int64_t id = wide.at(i);
        if (id < std::numeric_limits<std::int32_t>::min() ||
            id > std::numeric_limits<std::int32_t>::max()) {
            throw py::value_error(std::string("kd_tree_from_parts: ") + name + "[" +
                                  std::to_string(i) + "] = " + std::to_string(id) +
                                  " is not a node id");
        }
        ids[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(id);
    }
    return ids;
}

py::dict kd_tree_parts(const kdTree& tree) {
    kdTreeArrays arrays = tree.export_arrays();
    py::dict parts;
    parts["state_size"] = arrays.state_size;
    parts["states"] =
        py::array_t<double>({arrays.states.rows(), arrays.states.cols()}, arrays.states.data());
    parts["left"] =
        py::array_t<std::int32_t>(static_cast<py::ssize_t>(arrays.left.size()), arrays.left.data());
    parts["right"] = py::array_t<std::int32_t>(static_cast<py::ssize_t>(arrays.right.size()),
                                               arrays.right.data());
    parts["root"] = arrays.root;
    return parts;
}

kdTree kd_tree_from_parts(std::int64_t state_size, const py::array& states, const py::array& left,
                          const py::array& right, std::int64_t root) {
    kdTreeArrays arrays;
    if (state_size < 0 || state_size > std::numeric_limits<int>::max()) {
        throw py::value_error("kd_tree_from_parts: state_size " + std::to_string(state_size) +
                              " is out of range");
    }
    if (root < kdTreeArrays::kNoNode || root > std::numeric_limits<std::int32_t>::max()) {
        throw py::value_error("kd_tree_from_parts: root " + std::to_string(root) +
                              " is not a node id");
    }
    if (states.ndim() != 2 || states.dtype().kind() != 'f') {
        throw py::value_error("kd_tree_from_parts: states must be a 2-D array of floats");
    }
    const auto rows = QueryArray::ensure(states);
    if (!rows) throw py::error_already_set();
    arrays.state_size = static_cast<int>(state_size);
    arrays.states = Eigen::Map<const RowMajorMatrixXd>(rows.data(), rows.shape(0), rows.shape(1));
    arrays.left = child_ids(left, "left");
    arrays.right = child_ids(right, "right");
    arrays.root = static_cast<std::int32_t>(root);
    return kdTree::from_arrays(arrays);
}

constexpr const char* kQueryDoc = R"doc(
The ``k`` nearest stored states of every query, answered by ``workers`` threads without the
interpreter lock.

Each row gives exactly what ``tree.k_nearest_neighbors(query, k)`` gives for that query, ties
in the same order, as node ids: a state's id is its row in the matrix the tree was built from,
or ``n + j`` for the ``j``-th state appended to a tree built from ``n`` rows. While the batch
runs, ``append_state`` on the same tree from another thread raises ``RuntimeError``. Ctrl-C
stops the batch (KeyboardInterrupt) within a few hundredths of a second.

Args:
    tree: the tree to search.
    queries: one query per row, as many columns as the tree's states.
    k: how many neighbours each query wants (at least 1).
    workers: threads to share the queries among; -1 means one per hardware thread.

Returns:
    ``(ids, squared_distances)``: an int64 and a float64 array of shape ``(len(queries), k)``,
    nearest first. Where ``k`` exceeds the number of stored states the surplus columns hold
    the id -1 and the distance ``inf``.
)doc";

constexpr const char* kPartsDoc = R"doc(
The whole structure of a kd-tree as plain arrays, for saving and pickling.

Returns a dict: ``state_size`` (0 for an empty tree), ``states`` (one row per node id),
``left`` and ``right`` (int32 child ids, -1 for none) and ``root`` (-1 for an empty tree).
)doc";

constexpr const char* kFromPartsDoc = R"doc(
Rebuild a kd-tree from the arrays of ``kd_tree_parts``, with the same shape.

Every part is checked first: sizes that agree, finite states, child ids in range, each node
reached exactly once from the root, and each node on the correct side of every ancestor's
split. Anything else raises ``ValueError``, so damaged parts never give a wrong tree.
)doc";

}  // namespace

void register_kd_tree_tools(py::module_& m) {
    m.def("query", &query, py::arg("tree"), py::arg("queries"), py::arg("k") = 1, py::kw_only(),
          py::arg("workers") = 1, kQueryDoc);
    m.def("kd_tree_parts", &kd_tree_parts, py::arg("tree"), kPartsDoc);
    m.def("kd_tree_from_parts", &kd_tree_from_parts, py::kw_only(), py::arg("state_size"),
          py::arg("states"), py::arg("left"), py::arg("right"), py::arg("root"), kFromPartsDoc);
}
