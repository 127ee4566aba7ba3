/*
 * Lets Python ask whether a closed ring of vertices meets itself. The vertices become C-ordered
 * doubles, are swept in C++ without the interpreter lock, and the three outcomes come back as an
 * edge pair, the pair (-1, -1) or None.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

#include "geometry/ring_sweep.hpp"
#include "planning/registration.hpp"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::object ring_edge_fault(const py::handle& given) {
    const FloatArray ring = FloatArray::ensure(given);
    // A failed conversion leaves ring null, so that is tested before ndim reads it; it raises the
    // same ValueError as a wrong shape.
    if (!ring || ring.ndim() != 2 || ring.shape(1) != 2) {
        throw py::value_error("ring_edge_fault: the ring must be an (n, 2) array of numbers");
    }
    const auto n = static_cast<std::size_t>(ring.shape(0));
    RingSweep found;
    {
        const py::gil_scoped_release release;
        found = sweep_ring_edges(ring.data(), n);
    }
    switch (found.outcome) {
        case RingSweep::Outcome::kFault:
            return py::make_tuple(found.first, found.second);
        case RingSweep::Outcome::kLost:
            // Cannot be mistaken for a real pair, whose edge numbers start at 0.
            return py::make_tuple(-1, -1);
        case RingSweep::Outcome::kClean:
            break;
    }
    return py::none();
}

}  // namespace

void register_rings(py::module_& m) {
    m.def("ring_edge_fault", &ring_edge_fault, py::arg("ring"),
          "Two non-neighbouring edges (i, j), i < j, of the closed ring that meet, touching "
          "included, found by a sweep line without the lock; None when none do; (-1, -1) when "
          "rounding broke the sweep's order and another test must decide. Edge i runs from "
          "vertex i to vertex i + 1. The ring must have finite coordinates and must not double "
          "back on itself at a vertex.");
}
