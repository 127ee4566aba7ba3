/*
 * Gives a Python module four functions that take a kd-tree or a roadmap apart into plain arrays
 * and build an equal one back. The exporters ask the C++ object for a struct of parts and hand its
 * fields to a dict while holding the interpreter lock. The importers go the other way: pybind11
 * has already converted the arguments when the lambda starts, the lambda moves them into the same
 * struct, and the factory rebuilds the object with the lock released. The dict keys equal the
 * importers' keyword names, so an exported dict can be passed back with ** unpacking.
 */
#include <cstdint>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.hpp"
#include "module/casters.hpp"
#include "planning/registration.hpp"
#include "roadmap/roadmap.hpp"

namespace py = pybind11;

namespace {

// For example, three nodes with node 1 at the root, node 0 on its left and node 2 on its right
// give left = [-1, 0, -1], right = [-1, 2, -1] and root = 1.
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

// With two nodes that have 2 and 1 neighbours, row_offsets is [0, 2, 3]: node 0 owns rows 0 and 1,
// node 1 owns row 2. A node without neighbours owns no rows, so its matrix's column count cannot
// be read from neighbor_rows and travels in empty_widths.
constexpr const char* kRoadmapPartsDoc = R"doc(
Everything ``roadmap`` shows, as plain arrays, nodes in the order they were added.

Returns a dict with ``state_size``, ``states`` (n x d), ``neighbor_rows`` (every node's
neighbour rows, node after node, bit for bit), ``row_offsets`` (n + 1), ``costs`` (every
node's costs, node after node), ``cost_offsets`` (n + 1) and ``empty_widths`` (n: the column
count of each node's neighbour matrix): what ``roadmap_from_parts`` needs.
)doc";

constexpr const char* kRoadmapFromPartsDoc = R"doc(
The roadmap that ``roadmap_parts`` described: the same states, neighbour rows and costs in the
same orders, bit for bit, and the same kd-tree, so that its queries break ties alike.

Every part is checked before anything is built (sizes and offsets, finite and distinct states,
every neighbour row a stored state); anything else raises ValueError naming the fault.
)doc";

using Offsets = RoadmapParts::Offsets;

}  // namespace

void register_persistence(py::module_& m) {
    m.def(
        "kd_tree_parts",
        [](const kdTree& tree) {
            kdTreeArrays arrays = tree.export_arrays();
            py::dict result;
            result["state_size"] = arrays.state_size;
            result["states"] = std::move(arrays.states);
            // Built from a count and a pointer with no owner object, the array copies the ids, so
            // it stays valid after the local arrays struct is gone.
            result["left"] = py::array_t<std::int32_t>(static_cast<py::ssize_t>(arrays.left.size()),
                                                       arrays.left.data());
            result["right"] = py::array_t<std::int32_t>(
                static_cast<py::ssize_t>(arrays.right.size()), arrays.right.data());
            result["root"] = arrays.root;
            return result;
        },
        py::arg("tree"), kTreePartsDoc);
    // The arguments are keyword-only because left and right have the same type: swapped positions
    // would convert without a complaint.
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
            // From here on only C++ data is touched. If from_arrays throws, unwinding destroys
            // this object and takes the lock back before pybind11 turns the exception into a
            // Python one.
            const py::gil_scoped_release release;
            return kdTree::from_arrays(arrays);
        },
        py::kw_only(), py::arg("state_size"), py::arg("states"), py::arg("left"), py::arg("right"),
        py::arg("root"), kTreeFromPartsDoc);
    m.def(
        "roadmap_parts",
        [](const Roadmap& roadmap) {
            RoadmapParts parts = roadmap.export_parts();
            py::dict result;
            result["state_size"] = parts.state_size;
            result["states"] = std::move(parts.states);
            result["neighbor_rows"] = std::move(parts.neighbor_rows);
            result["row_offsets"] = std::move(parts.row_offsets);
            result["costs"] = std::move(parts.costs);
            result["cost_offsets"] = std::move(parts.cost_offsets);
            result["empty_widths"] = std::move(parts.empty_widths);
            return result;
        },
        py::arg("roadmap"), kRoadmapPartsDoc);
    // row_offsets, cost_offsets and empty_widths share one type, so they too must be named by the
    // caller.
    m.def(
        "roadmap_from_parts",
        [](std::int64_t state_size, Eigen::MatrixXd states, Eigen::MatrixXd neighbor_rows,
           Offsets row_offsets, Eigen::VectorXd costs, Offsets cost_offsets, Offsets empty_widths) {
            RoadmapParts parts;
            parts.state_size = state_size;
            parts.states = std::move(states);
            parts.neighbor_rows = std::move(neighbor_rows);
            parts.row_offsets = std::move(row_offsets);
            parts.costs = std::move(costs);
            parts.cost_offsets = std::move(cost_offsets);
            parts.empty_widths = std::move(empty_widths);
            const py::gil_scoped_release release;
            return Roadmap::from_parts(parts);
        },
        py::kw_only(), py::arg("state_size"), py::arg("states"), py::arg("neighbor_rows"),
        py::arg("row_offsets"), py::arg("costs"), py::arg("cost_offsets"), py::arg("empty_widths"),
        kRoadmapFromPartsDoc);
}
