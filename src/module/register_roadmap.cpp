#include "module/registration.hpp"
#include "roadmap/exceptions.hpp"

void register_roadmap(pybind11::module_& m) {
    pybind11::register_exception<MissingStateRoadmapException>(m, "MissingStateRoadmapException");
}
