#include "bindings/casters.hpp"
#include "bindings/check_signals.hpp"
#include "module/py_search_space.hpp"
#include "module/registration.hpp"
#include "space/polygon_space.hpp"
#include "space/search_space.hpp"

void register_search_spaces(pybind11::module_& m) {
    pybind11::class_<SearchSpace, PySearchSpace>(m, "SearchSpace")
        .def(pybind11::init<int>())
        // Native spaces can sample for a long time; looking at pending signals now and then
        // lets Ctrl-C stop them. A Python subclass's own method is not reached through here.
        .def("sample_free_space", [](const SearchSpace& space,
                                     int n) { return space.sample_free_space(n, check_signals); })
        .def("valid_transition", &SearchSpace::valid_transition)
        .def("transition_cost", &SearchSpace::transition_cost);

    // No trampoline: a Python subclass of PolygonSpace may redefine the methods for Python
    // callers, but native callers always run the native operations.
    pybind11::class_<PolygonSpace, SearchSpace>(m, "PolygonSpace")
        .def(pybind11::init<std::vector<Polygon>, std::pair<double, double>,
                            std::pair<double, double>>());
}
