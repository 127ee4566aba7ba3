#pragma once

#include "kdtree/kd_tree.hpp"
#include "module/casters.hpp"

// Queries handed to the batched searches: one per row, converted to C-ordered float64.
using QueryArray = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// The k nearest stored states of every row of `queries`, answered by `workers` threads without
// the interpreter lock: a tuple of node ids (int64, m x k) and squared distances (m x k). The
// caller must hold the interpreter lock, and any guard of an object that owns `tree`.
pybind11::tuple batch_query(const kdTree& tree, const QueryArray& queries, int k, int workers);
