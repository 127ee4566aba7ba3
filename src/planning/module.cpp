#include "planning/registration.hpp"

PYBIND11_MODULE(_planning, m) {
    m.doc() =
        "Native planning services of the tessaroid package: a seedable polygon space and a "
        "roadmap builder that runs without the interpreter lock, reports progress and can be "
        "stopped with Ctrl-C.";
    // The classes this module derives from and hands out are registered by _tessaroid; importing
    // it first makes them known here, so objects pass freely between the two modules.
    pybind11::module_::import("_tessaroid");
    register_world_space(m);
    register_builder(m);
    register_kd_tree_tools(m);
    register_roadmap_tools(m);
    register_native_spaces(m);
    register_planners(m);
    register_robots(m);
    register_raster(m);
    register_rings(m);
}
