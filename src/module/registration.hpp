#pragma once

#include <pybind11/pybind11.h>

// The four registration steps, called by the module entry in this order.
void register_geometry(pybind11::module_& m);
void register_kd_tree(pybind11::module_& m);
void register_roadmap(pybind11::module_& m);
void register_search_spaces(pybind11::module_& m);
