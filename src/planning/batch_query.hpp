#pragma once

#include "bindings/casters.hpp"
#include "kdtree/kd_tree.hpp"

// Queries handed to the batched searches: one per row, float64. A float64 array is taken as
// it is, whatever its strides (a broadcast or sliced array is read in place); anything else is
// converted.
using QueryArray = pybind11::array_t<double, pybind11::array::forcecast>;

// The k nearest stored states of every row of `queries`, answered by `workers` threads without
// the interpreter lock: a tuple of node ids (int64, m x k) and squared distances (m x k). The
// caller must hold the interpreter lock, and any guard of an object that owns `tree`.
pybind11::tuple batch_query(const kdTree& tree, const QueryArray& queries, int k, int workers);
