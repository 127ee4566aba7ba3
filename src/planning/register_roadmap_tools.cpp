#include <cstdint>
#include <utility>

#include "module/casters.hpp"
#include "planning/registration.hpp"
#include "roadmap/roadmap.hpp"

namespace py = pybind11;

namespace {

using Offsets = RoadmapParts::Offsets;

constexpr const char* kRoadmapPartsDoc = R"doc(
Everything ``roadmap`` shows, as plain arrays, nodes in the order they were added.

Returns a dict with ``state_size``, ``states`` (n x d), ``neighbor_rows`` (every node's
neighbour rows, node after node), ``row_offsets`` (n + 1), ``costs``, ``cost_offsets`` (n + 1)
and ``empty_widths`` (n): what ``roadmap_from_parts`` needs to rebuild it bit for bit.
)doc";

constexpr const char* kRoadmapFromPartsDoc = R"doc(
The roadmap that ``roadmap_parts`` described: the same states, neighbour rows and costs in
the same orders, bit for bit, with nearest queries that break ties alike.

Every part is checked before anything is built; inconsistent parts raise ValueError naming
the fault.
)doc";

}  // namespace

void register_roadmap_tools(py::module_& m) {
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
            // Checking and rebuilding touch no Python object.
            const py::gil_scoped_release release;
            return Roadmap::from_parts(parts);
        },
        py::kw_only(), py::arg("state_size"), py::arg("states"), py::arg("neighbor_rows"),
        py::arg("row_offsets"), py::arg("costs"), py::arg("cost_offsets"), py::arg("empty_widths"),
        kRoadmapFromPartsDoc);
}
