#include <pybind11/eigen.h>

#include "kdtree/kd_tree.hpp"
#include "module/casters.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

void register_kd_tree(py::module_& m) {
    py::class_<kdTree>(m, "KD_Tree")
        .def(py::init(
            [](const Eigen::Ref<const Eigen::MatrixXd>& states) { return kdTree(states); }))
        .def("append_state", &kdTree::append_state)
        .def("nearest_neighbor", &kdTree::nearest_neighbor)
        .def("k_nearest_neighbors", &kdTree::k_nearest_neighbors)
        .def("count_states", &kdTree::count_states)
        .def("at_depth", &kdTree::at_depth);

    py::register_exception<BadStateSizeException>(m, "BadStateSizeException");
    py::register_exception<EmptyTreeException>(m, "EmptyTreeException");
}
