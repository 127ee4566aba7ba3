/*
 * Reads a Roadmap in bulk as numpy arrays and rebuilds one from them. The dict keys of
 * roadmap_parts are the keyword names of roadmap_from_parts, so the result of the first can be
 * passed to the second as keyword arguments. query_roadmap returns node ids that roadmap_states_of
 * turns into coordinates, padding included. The query works under a read guard and the rebuild
 * gives up the interpreter lock, while the loops of roadmap_states_of and roadmap_edges keep it.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bindings/casters.hpp"
#include "common/read_guard.hpp"
#include "planning/batch_query.hpp"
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

constexpr const char* kRoadmapEdgesDoc = R"doc(
Every edge end of ``roadmap``: for each node, in node id order, one entry per neighbour row.

Returns ``(sources, targets, costs)``: node ids (int64) and costs (float64), so that each
undirected edge appears once from each of its ends.
)doc";

constexpr const char* kQueryRoadmapDoc = R"doc(
The ``k`` nearest roadmap states of every row of ``queries``, answered by ``workers``
threads without the interpreter lock (-1: one per hardware thread).

Returns ``(ids, squared_distances)``, each m x k: node ids (the order the states were added)
nearest first, ties in the order ``k_states_nearest`` gives; -1 and inf where k exceeds the
number of nodes. Another thread's ``add_node`` on this roadmap is refused while it runs.
)doc";

constexpr const char* kStatesOfDoc = R"doc(
The states of the given node ids, with the ids' shape plus one axis of state coordinates.
An id of -1 gives NaN coordinates; any other id outside the roadmap raises IndexError.
)doc";

}  // namespace

void register_roadmap_tools(py::module_& m) {
    m.def(
        "roadmap_parts",
        [](const Roadmap& roadmap) {
            RoadmapParts parts = roadmap.export_parts();
            py::dict result;
            result["state_size"] = parts.state_size;
            // parts is a local about to go, so its members are moved out: for a dense Eigen matrix
            // pybind11 then hands the buffer to numpy instead of copying it.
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
        "query_roadmap",
        [](const Roadmap& roadmap, const QueryArray& queries, int k, int workers) {
            // Taken while the lock is held, so that no add_node can slip in before the batch.
            const ReadGuard guard(roadmap.readers());
            // guard is a named variable, so it lasts until the batch has finished and its result
            // is complete.
            return batch_query(roadmap.tree(), queries, k, workers);
        },
        py::arg("roadmap"), py::arg("queries"), py::arg("k") = 1, py::kw_only(),
        py::arg("workers") = 1, kQueryRoadmapDoc);
    m.def(
        "roadmap_states_of",
        [](const Roadmap& roadmap,
           const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& ids) {
            const py::ssize_t count = ids.size();
            // A negative state size counts as 0, since no array can have a negative axis; the last
            // axis is then empty.
            const int width = std::max(roadmap.state_size(), 0);
            // Ids of shape (5, 3), as query_roadmap gives for 5 queries and k = 3, yield states of
            // shape (5, 3, 2) when a state has 2 coordinates.
            std::vector<py::ssize_t> shape(ids.shape(), ids.shape() + ids.ndim());
            shape.push_back(width);
            py::array_t<double> states(shape);
            const std::int64_t* id = ids.data();
            double* out = states.mutable_data();
            // C order makes the ids one flat run. out advances in the loop header so that the
            // continue for -1 also steps over a full row.
            for (py::ssize_t i = 0; i < count; ++i, out += width) {
                // query_roadmap fills up with -1 where k exceeds the number of nodes, so its ids
                // can be passed in unfiltered.
                if (id[i] == -1) {
                    std::fill_n(out, width, std::numeric_limits<double>::quiet_NaN());
                    continue;
                }
                // Compared in 64 bits before the cast to int below, so an id of 4294967297 raises
                // IndexError instead of being cut down to 1.
                if (id[i] < -1 || id[i] >= roadmap.n_states()) {
                    throw py::index_error("roadmap_states_of: " + std::to_string(id[i]) +
                                          " is not a node id of a roadmap of " +
                                          std::to_string(roadmap.n_states()) + " nodes");
                }
                std::copy_n(roadmap.state_data(static_cast<int>(id[i])), width, out);
            }
            return states;
        },
        py::arg("roadmap"), py::arg("ids"), kStatesOfDoc);
    m.def(
        "roadmap_edges",
        [](const Roadmap& roadmap) {
            const int nodes = roadmap.n_states();
            std::size_t total = 0;
            // A first pass counts the entries to give the arrays their exact length; the second
            // writes through bare pointers and relies on the same counts. Edges 0-1 and 0-2 give
            // total = 2 + 1 + 1 = 4 and sources 0, 0, 1, 2.
            for (int i = 0; i < nodes; ++i) total += roadmap.edges(i).size;
            py::array_t<std::int64_t> sources(static_cast<py::ssize_t>(total));
            py::array_t<std::int64_t> targets(static_cast<py::ssize_t>(total));
            py::array_t<double> costs(static_cast<py::ssize_t>(total));
            std::int64_t* source = sources.mutable_data();
            std::int64_t* target = targets.mutable_data();
            double* cost = costs.mutable_data();
            for (int i = 0; i < nodes; ++i) {
                const EdgeLists::View edges = roadmap.edges(i);
                for (std::size_t e = 0; e < edges.size; ++e) {
                    *source++ = i;
                    *target++ = edges.targets[e];
                    *cost++ = edges.costs[e];
                }
            }
            return py::make_tuple(sources, targets, costs);
        },
        py::arg("roadmap"), kRoadmapEdgesDoc);
    m.def(
        "roadmap_from_parts",
        [](std::int64_t state_size, Eigen::MatrixXd states, Eigen::MatrixXd neighbor_rows,
           Offsets row_offsets, Eigen::VectorXd costs, Offsets cost_offsets, Offsets empty_widths) {
            // The arguments come by value, so they can be moved into parts and the rebuild does
            // not depend on the caller's arrays.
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
            // The release ends as the lambda returns or throws, so the lock is held again when
            // pybind11 wraps the roadmap or translates an error.
            return Roadmap::from_parts(parts);
        },
        py::kw_only(), py::arg("state_size"), py::arg("states"), py::arg("neighbor_rows"),
        py::arg("row_offsets"), py::arg("costs"), py::arg("cost_offsets"), py::arg("empty_widths"),
        kRoadmapFromPartsDoc);
}
