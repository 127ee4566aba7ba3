/*
 * Creates the Python extension module and fills it through four registration steps.
 */
#include "module/registration.hpp"

PYBIND11_MODULE(_tessaroid, m) {
    register_geometry(m);
    register_kd_tree(m);
    register_roadmap(m);
    register_search_spaces(m);
}
