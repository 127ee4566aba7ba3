#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings/casters.hpp"
#include "cspace/euclidean_space.hpp"
#include "planners/nearest_index.hpp"
#include "planning/native_space.hpp"
#include "planning/python_space.hpp"
#include "planning/registration.hpp"
#include "space/point_validity.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kNativeSpaceDoc = R"doc(
A configuration space the planners work in: its states' shape (bounds, metric, interpolation)
and which states and motions are valid, both native or answered by a Python ``Space``. Made by
``point_space``, ``python_space`` or a robot's ``_native_space``.
)doc";

constexpr const char* kPointSpaceDoc = R"doc(
The point robot of a polygon world: states (x, y) within the bounds, the Euclidean metric,
straight motions. A state is valid outside every polygon, its boundary included; a motion
when its segment touches no polygon (the space's exact segment test).

Args:
    polygons: the world's search space; kept alive by the result.
    x_bounds: the sampling range of x, as (low, high).
    y_bounds: the sampling range of y, as (low, high).
)doc";

constexpr const char* kPythonSpaceDoc = R"doc(
A ``tessaroid.Space`` written in Python, for the planners: its ``valid_states`` and
``valid_motions`` are called with whole batches of states (n x dimension float64 arrays), the
interpreter lock taken for each call only. Their answers must be numpy bool arrays of shape
(n,); anything else is refused naming the method.

Args:
    space: the Space object.
    low: the lower bound of every coordinate.
    high: the upper bound of every coordinate.
    own_distance: whether ``space.distance`` replaces the Euclidean metric.
    own_interpolate: whether ``space.interpolate`` replaces straight-line motions.
)doc";

void check_rows(const char* function, const NativeSpace& space, const RowMajorMatrixXd& rows) {
    if (rows.cols() != space.states->dimension()) {
        throw py::value_error(std::string(function) + ": rows of " + std::to_string(rows.cols()) +
                              " coordinates; the space's states have " +
                              std::to_string(space.states->dimension()));
    }
}

py::array_t<bool> as_bools(const std::vector<std::uint8_t>& flags) {
    py::array_t<bool> result(static_cast<py::ssize_t>(flags.size()));
    for (std::size_t i = 0; i < flags.size(); ++i) result.mutable_data()[i] = flags[i] != 0;
    return result;
}

}  // namespace

void register_native_spaces(py::module_& m) {
    py::class_<NativeSpace>(m, "NativeSpace", kNativeSpaceDoc)
        .def_property_readonly(
            "dimension", [](const NativeSpace& space) { return space.states->dimension(); },
            "The number of coordinates of a state.")
        .def_property_readonly(
            "bounds",
            [](const NativeSpace& space) {
                std::vector<std::pair<double, double>> bounds;
                for (const CoordinateBounds& b : space.states->bounds())
                    bounds.emplace_back(b.low, b.high);
                return bounds;
            },
            "Every coordinate's (low, high).")
        .def_property_readonly(
            "checks", [](const NativeSpace& space) { return space.validity->checks(); },
            "How many single checks (states plus motions) the space has answered.")
        .def(
            "distance",
            [](const NativeSpace& space, const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
                const int d = space.states->dimension();
                if (a.size() != d || b.size() != d) {
                    throw py::value_error("distance: states must have " + std::to_string(d) +
                                          " coordinates");
                }
                return space.states->distance(a.data(), b.data());
            },
            py::arg("a"), py::arg("b"), "The metric between two states.")
        .def(
            "valid_states",
            [](const NativeSpace& space, const RowMajorMatrixXd& states) {
                check_rows("valid_states", space, states);
                std::vector<std::uint8_t> flags(static_cast<std::size_t>(states.rows()));
                {
                    const py::gil_scoped_release release;
                    space.validity->valid_states(states.data(), flags.size(), flags.data());
                }
                return as_bools(flags);
            },
            py::arg("states"),
            "Whether each row of ``states`` (n x dimension) is a valid state, as a bool array.")
        .def(
            "valid_motions",
            [](const NativeSpace& space, const RowMajorMatrixXd& starts,
               const RowMajorMatrixXd& ends) {
                check_rows("valid_motions", space, starts);
                check_rows("valid_motions", space, ends);
                if (starts.rows() != ends.rows()) {
                    throw py::value_error("valid_motions: " + std::to_string(starts.rows()) +
                                          " starts and " + std::to_string(ends.rows()) + " ends");
                }
                std::vector<std::uint8_t> flags(static_cast<std::size_t>(starts.rows()));
                {
                    const py::gil_scoped_release release;
                    space.validity->valid_motions(starts.data(), ends.data(), flags.size(),
                                                  flags.data());
                }
                return as_bools(flags);
            },
            py::arg("starts"), py::arg("ends"),
            "Whether each motion from a row of ``starts`` to the same row of ``ends`` is valid.")
        .def(
            "nearest_nodes",
            [](const NativeSpace& space, const Roadmap& roadmap, const Eigen::VectorXd& state,
               int k) {
                if (state.size() != space.states->dimension()) {
                    throw py::value_error("nearest_nodes: the state has " +
                                          std::to_string(state.size()) + " coordinates, not " +
                                          std::to_string(space.states->dimension()));
                }
                std::vector<Neighbor> found;
                {
                    const ReadGuard guard(roadmap.readers());
                    const py::gil_scoped_release release;
                    const NearestIndex index(*space.states, roadmap);
                    index.k_nearest(state.data(), k, found);
                }
                py::array_t<std::int64_t> ids(static_cast<py::ssize_t>(found.size()));
                for (std::size_t i = 0; i < found.size(); ++i) ids.mutable_data()[i] = found[i].id;
                return ids;
            },
            py::arg("roadmap"), py::arg("state"), py::arg("k"),
            "The node ids of the ``k`` roadmap states nearest to ``state`` under the space's "
            "metric, nearest first; equally near states by ascending node id.");
    m.def(
        "point_space",
        [](const py::object& polygons, std::pair<double, double> x_bounds,
           std::pair<double, double> y_bounds) {
            const auto& checked = polygons.cast<const PolygonSpace&>();
            NativeSpace space;
            space.states = std::make_shared<EuclideanSpace>(
                box_bounds({x_bounds.first, y_bounds.first}, {x_bounds.second, y_bounds.second}));
            space.validity = std::make_shared<PolygonPointValidity>(checked);
            space.keep_alive = polygons;
            return space;
        },
        py::arg("polygons"), py::arg("x_bounds"), py::arg("y_bounds"), kPointSpaceDoc);
    m.def(
        "python_space",
        [](const py::object& object, const std::vector<double>& low,
           const std::vector<double>& high, bool own_distance, bool own_interpolate) {
            NativeSpace space;
            auto states = std::make_shared<PythonStateSpace>(box_bounds(low, high), object,
                                                             own_distance, own_interpolate);
            space.validity = std::make_shared<PythonValidity>(object, states->dimension());
            space.states = std::move(states);
            space.keep_alive = object;
            return space;
        },
        py::arg("space"), py::arg("low"), py::arg("high"), py::kw_only(),
        py::arg("own_distance") = false, py::arg("own_interpolate") = false, kPythonSpaceDoc);
}
