#pragma once

#include <pybind11/pybind11.h>

// Samples asked of a space at a time when the caller names no batch size: the default of every
// builder binding, exported as DEFAULT_BATCH_SIZE so the package reads it from here.
inline constexpr int kDefaultBatchSize = 100;

// Registration steps of the package's own module, called by its entry in this order.
void register_world_space(pybind11::module_& m);
void register_builder(pybind11::module_& m);
void register_kd_tree_tools(pybind11::module_& m);
void register_roadmap_tools(pybind11::module_& m);
void register_native_spaces(pybind11::module_& m);
void register_planners(pybind11::module_& m);
void register_robots(pybind11::module_& m);
void register_raster(pybind11::module_& m);
void register_rings(pybind11::module_& m);
