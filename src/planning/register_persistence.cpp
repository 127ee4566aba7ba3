#include <cstdint>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.hpp"
#include "module/casters.hpp"
#include "planning/registration.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kTreePartsDoc = R"doc(
The whole structure of ``tree`` as plain arrays, indexed by node id.

Returns a dict with ``state_size``, ``states`` (one row per node id), ``left`` and ``right``
(child node ids, -1 for none) and ``root`` (-1 for an empty tree): what
``kd_tree_from_parts`` needs to rebuild the same tree.
)doc";

constexpr const char* kTreeFromPartsDoc = R"doc(
The tree that ``kd_tree_parts`` described, with the same shape, so that its queries break
ties alike.

The parts are checked before anything is built (sizes, finite states, child ids, every node
reached once from the root, every node on the right side of each ancestor's split); anything
else raises ValueError naming the fault.
)doc";

}  // namespace

void register_persistence(py::module_& m) {
    m.def(
        "kd_tree_parts",
        [](const kdTree& tree) {
            kdTreeArrays arrays = tree.export_arrays();
            py::dict result;
            result["state_size"] = arrays.state_size;
            result["states"] = std::move(arrays.states);
            result["left"] = py::array_t<std::int32_t>(
                static_cast<py::ssize_t>(arrays.left.size()), arrays.left.data());
            result["right"] = py::array_t<std::int32_t>(
                static_cast<py::ssize_t>(arrays.right.size()), arrays.right.data());
            result["root"] = arrays.root;
            return result;
        },
        py::arg("tree"), kTreePartsDoc);
    m.def(
        "kd_tree_from_parts",
        [](int state_size, RowMajorMatrixXd states, std::vector<std::int32_t> left,
           std::vector<std::int32_t> right, std::int32_t root) {
            kdTreeArrays arrays;
            arrays.state_size = state_size;
            arrays.states = std::move(states);
            arrays.left = std::move(left);
            arrays.right = std::move(right);
            arrays.root = root;
            const py::gil_scoped_release release;
            return kdTree::from_arrays(arrays);
        },
        py::kw_only(), py::arg("state_size"), py::arg("states"), py::arg("left"),
        py::arg("right"), py::arg("root"), kTreeFromPartsDoc);
}
