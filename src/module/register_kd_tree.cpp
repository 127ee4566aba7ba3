#include "kdtree/exceptions.hpp"
#include "module/registration.hpp"

void register_kd_tree(pybind11::module_& m) {
    pybind11::register_exception<BadStateSizeException>(m, "BadStateSizeException");
    pybind11::register_exception<EmptyTreeException>(m, "EmptyTreeException");
}
