/*
 * Exposes WorldSpace to Python as a subclass of PolygonSpace. The cost setting crosses the
 * boundary as text: the constructor turns the name into a TransitionCost before a space is built,
 * and the cost property and repr turn it back. Both directions must agree, so that a reported name
 * can be passed to the constructor again.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "bindings/casters.hpp"
#include "planning/registration.hpp"
#include "space/world_space.hpp"

namespace py = pybind11;

namespace {

// The match is exact and case-sensitive, so "Length" or an empty string is refused.
// py::value_error reaches Python as a ValueError, and since the constructor calls this while
// preparing its arguments, a bad name leaves no half-built space.
TransitionCost parse_cost(const std::string& name) {
    if (name == "length") return TransitionCost::kLength;
    if (name == "squared") return TransitionCost::kSquaredLength;
    throw py::value_error("WorldSpace: cost must be 'length' or 'squared', not '" + name + "'");
}

// Inverse of parse_cost. Everything except kLength reads as "squared", so a new enumerator needs a
// branch here as well as in parse_cost.
const char* cost_name(TransitionCost cost) {
    return cost == TransitionCost::kLength ? "length" : "squared";
}

constexpr const char* kWorldSpaceDoc = R"doc(
A planar polygon world with a random engine of its own.

Sampling and validity are those of ``PolygonSpace``: points are drawn uniformly in the
bounds and kept outside every polygon's occupied region, and a transition is valid when its
segment touches no polygon. The engine is seeded by the caller, so the same seed gives the
same samples, and so the same roadmap, on every run. A transition costs its Euclidean length
(``cost="length"``, the default: least-cost paths are shortest paths) or its squared length
(``cost="squared"``, as ``PolygonSpace`` prices it).
)doc";

constexpr const char* kInitDoc = R"doc(
Create a world space.

Args:
    polygons: the obstacles; a counter-clockwise polygon blocks its inside, a clockwise one
        its outside.
    x_bounds: the sampling range of x, as (low, high).
    y_bounds: the sampling range of y, as (low, high).
    seed: seeds the space's random engine (0 to 2**64 - 1).
    cost: "length" or "squared".
)doc";

}  // namespace

// PolygonSpace must already be registered with pybind11 when this runs, because class_ throws on
// an unknown base. After the bounds, arguments are keyword-only: seed has no default and must be
// named, while cost may be omitted.
void register_world_space(py::module_& m) {
    py::class_<WorldSpace, PolygonSpace>(m, "WorldSpace", kWorldSpaceDoc)
        .def(py::init([](std::vector<Polygon> polygons, std::pair<double, double> x_bounds,
                         std::pair<double, double> y_bounds, std::uint64_t seed,
                         const std::string& cost) {
                 // The engine's lock makes the space immovable: build it in place.
                 return std::make_unique<WorldSpace>(std::move(polygons), x_bounds, y_bounds, seed,
                                                     parse_cost(cost));
             }),
             py::arg("polygons"), py::arg("x_bounds"), py::arg("y_bounds"), py::kw_only(),
             py::arg("seed"), py::arg("cost") = "length", kInitDoc)
        .def_property_readonly("seed", &WorldSpace::seed, "The seed the engine started from.")
        .def_property_readonly(
            "cost", [](const WorldSpace& space) { return cost_name(space.cost()); },
            "How transitions are priced: \"length\" or \"squared\".")
        .def("__repr__", [](const WorldSpace& space) {
            const auto [x_low, x_high] = space.sampled_x();
            const auto [y_low, y_high] = space.sampled_y();
            const std::size_t count = space.polygon_count();
            // Python's own str.format fills the braces in argument order, so numbers print as
            // Python shows them. The second one takes the plural ending: a count of 1 gives "1
            // polygon", 0 gives "0 polygons".
            return py::str("<WorldSpace: {} polygon{} in [{}, {}] x [{}, {}], seed {}, cost {}>")
                .format(count, count == 1 ? "" : "s", x_low, x_high, y_low, y_high, space.seed(),
                        cost_name(space.cost()));
        });
}
