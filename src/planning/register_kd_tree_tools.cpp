#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/casters.hpp"
#include "kdtree/kd_tree.hpp"
#include "planning/batch_query.hpp"
#include "planning/registration.hpp"

namespace py = pybind11;

namespace {

using IdArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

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
    m.def("query", &batch_query, py::arg("tree"), py::arg("queries"), py::arg("k") = 1,
          py::kw_only(), py::arg("workers") = 1, kQueryDoc);
    m.def("kd_tree_parts", &kd_tree_parts, py::arg("tree"), kPartsDoc);
    m.def("kd_tree_from_parts", &kd_tree_from_parts, py::kw_only(), py::arg("state_size"),
          py::arg("states"), py::arg("left"), py::arg("right"), py::arg("root"), kFromPartsDoc);
}
