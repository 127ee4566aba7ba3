#include "bindings/casters.hpp"
#include "bindings/check_signals.hpp"
#include "module/registration.hpp"
#include "roadmap/dijkstra.hpp"
#include "roadmap/exceptions.hpp"
#include "roadmap/prm.hpp"
#include "roadmap/roadmap.hpp"

namespace py = pybind11;

namespace {

// Getters return copies, so arrays handed to Python never look into a stored node.
void bind_roadmap_node(py::module_& m) {
    py::class_<RoadmapNode>(m, "RoadmapNode")
        .def(py::init<>())
        .def_property_readonly("state", [](const RoadmapNode& node) { return node.state; })
        .def_property_readonly("neighbors", [](const RoadmapNode& node) { return node.neighbors; })
        .def_property_readonly("costs", [](const RoadmapNode& node) { return node.costs; });
}

void bind_roadmap(py::module_& m) {
    py::class_<Roadmap>(m, "Roadmap")
        .def(py::init<int>())
        .def_property_readonly("state_size", &Roadmap::state_size)
        .def_property_readonly("n_states", &Roadmap::n_states)
        .def_property_readonly("nodes", &Roadmap::nodes)
        .def_property_readonly("states", &Roadmap::states)
        .def("add_node", &Roadmap::add_node)
        .def("node_at",
             [](const Roadmap& roadmap, const Eigen::VectorXd& state) -> RoadmapNode {
                 return roadmap.node_at(state);
             })
        .def("node_nearest", &Roadmap::node_nearest)
        .def("k_nodes_nearest", &Roadmap::k_nodes_nearest)
        .def("state_nearest", &Roadmap::state_nearest)
        .def("k_states_nearest", &Roadmap::k_states_nearest);
}

}  // namespace

void register_roadmap(py::module_& m) {
    bind_roadmap_node(m);
    bind_roadmap(m);

    // Module functions: the roadmap builder first, then the search.
    m.def("build_prm", [](int target_count, int batch_size, int k, const SearchSpace& space) {
        // A native build can run for a long time without entering Python code; looking at
        // pending signals between samples lets Ctrl-C stop it.
        return build_prm(target_count, batch_size, k, space, check_signals);
    });
    m.def("dijkstra",
          [](const Roadmap& roadmap, const Eigen::VectorXd& start, const Eigen::VectorXd& goal) {
              return dijkstra(roadmap, start, goal, check_signals);
          });

    py::register_exception<MissingStateRoadmapException>(m, "MissingStateRoadmapException");
}
