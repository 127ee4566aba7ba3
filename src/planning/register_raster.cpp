/*
 * Binds an occupancy grid to Python on its own, as a seeded search space and as a point robot's
 * configuration space. A 2-D array is checked, turned upside down and handed to a RasterWorkspace
 * held by shared_ptr. Batched questions follow one path: arguments become C-ordered double arrays
 * and the result is allocated under the interpreter lock, then the lock is dropped while a loop
 * over raw pointers writes one answer per row. The base classes Workspace and SearchSpace have to
 * be known to pybind11 before register_raster runs; register_robots provides the first.
 */
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings/casters.hpp"
#include "cspace/euclidean_space.hpp"
#include "planning/native_space.hpp"
#include "planning/registration.hpp"
#include "robots/point_robot.hpp"
#include "space/workspace_space.hpp"
#include "workspace/raster_workspace.hpp"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

constexpr const char* kRasterDoc = R"doc(
An occupancy grid as the planners see it: cells of side ``resolution``, the lower-left
corner of the lower-left cell at ``origin``, row 0 of ``blocked`` the TOP row (highest y),
as in an image.

Blocked cells are closed: their edges and corners are blocked, so a point on the edge of a
blocked cell is not free and a segment grazing its corner is a collision. Everything outside
the map's rectangle is blocked; the rectangle itself is closed. Points within a few
billionths of a cell of a cell edge count as on it, so rounding only ever errs towards
"blocked". Batched questions run without the interpreter lock.
)doc";

constexpr const char* kInitDoc = R"doc(
Create a raster from a 2-D array of flags (non-zero: blocked), top row first.

Args:
    blocked: an array of shape (rows, columns) of booleans or integers.
    resolution: the side of a cell, finite and positive.
    origin: (x, y) of the lower-left corner of the map.
)doc";

// The rows of `blocked`, bottom row first, as the workspace stores them.
std::vector<std::uint8_t> flags_bottom_first(const py::array& blocked) {
    // Tested first because shape(0) and shape(1) below throw an index error for an axis the array
    // lacks.
    if (blocked.ndim() != 2) {
        throw py::value_error("Raster: blocked must be a 2-D array, not " +
                              std::to_string(blocked.ndim()) + "-D");
    }
    // Numpy's one-letter kinds: b for booleans, i and u for signed and unsigned integers of any
    // width. Floats are refused rather than read as flags, so a grid of probabilities cannot turn
    // every 0.2 into a blocked cell.
    const char kind = blocked.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u') {
        throw py::type_error("Raster: blocked must hold booleans or integers");
    }
    const py::ssize_t rows = blocked.shape(0);
    const py::ssize_t columns = blocked.shape(1);
    // Emptiness and the side limits come before the product, and || stops at the first that holds,
    // so the multiplication only sees sides from 1 to kMaxSide. The cast keeps the product 64 bits
    // wide even where py::ssize_t is narrower.
    if (rows < 1 || columns < 1 || rows > RasterWorkspace::kMaxSide ||
        columns > RasterWorkspace::kMaxSide ||
        static_cast<std::int64_t>(rows) * columns > RasterWorkspace::kMaxCells) {
        throw py::value_error("Raster: " + std::to_string(rows) + " x " + std::to_string(columns) +
                              " cells is empty or more than the most allowed");
    }
    // The conversion passes through bool on its way to bytes: cast directly, a flag of 256 would
    // wrap to 0 and its blocked cell would read as free, while through bool any non-zero value
    // becomes 1. C order puts row r at offset r * columns, whatever strides the caller's array
    // had.
    const auto flags = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(
        py::reinterpret_borrow<py::object>(blocked.attr("astype")("bool")));
    if (!flags) throw py::error_already_set();
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(rows * columns));
    const std::uint8_t* data = flags.data();
    // Row 0 of the array is the top of the map and row 0 of cells the bottom, so row r goes to row
    // rows - 1 - r. With 3 rows, r = 0 fills stored row 2, r = 1 stays where it is and r = 2 fills
    // row 0; the order of columns does not change.
    for (py::ssize_t r = 0; r < rows; ++r) {
        std::copy(data + r * columns, data + (r + 1) * columns,
                  cells.begin() + (rows - 1 - r) * columns);
    }
    return cells;
}

// Accepts what numpy can convert to doubles, lists and integer arrays included, and returns it in
// C order, so that callers can read row i as data[2 * i] and data[2 * i + 1]. A (0, 2) array
// passes and leads to an empty answer; an empty list has one axis and is refused.
FloatArray points_of(const py::handle& given, const char* function, const char* name) {
    FloatArray points = FloatArray::ensure(given);
    if (!points) throw py::error_already_set();
    if (points.ndim() != 2 || points.shape(1) != 2) {
        throw py::value_error(std::string(function) + ": " + name +
                              " must be an (n, 2) array of points");
    }
    return points;
}

py::array_t<bool> points_free(const RasterWorkspace& raster, const py::handle& given) {
    const FloatArray points = points_of(given, "points_free", "points");
    const py::ssize_t n = points.shape(0);
    py::array_t<bool> out(n);
    // The pointers are taken while the lock is held; the loop then works on plain memory, which
    // points and out keep alive until it ends.
    bool* flags = out.mutable_data();
    const double* data = points.data();
    {
        // The inner block gives the lock back before out is returned, because handling a Python
        // object needs it. Leaving the block by an exception takes the lock again too.
        const py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i) {
            flags[i] = raster.point_free({data[2 * i], data[2 * i + 1]});
        }
    }
    return out;
}

// check(a_i, b_i) for each pair of rows of two (n, 2) arrays, asked without the lock.
template <typename Check>
py::array_t<bool> pairwise_flags(const py::handle& starts_given, const py::handle& ends_given,
                                 const char* function, const Check& check) {
    const FloatArray starts = points_of(starts_given, function, "starts");
    const FloatArray ends = points_of(ends_given, function, "ends");
    // One index runs over both arrays below, so unequal counts would read past the end of the
    // shorter one. Nothing is broadcast, not even a single start against many ends.
    if (starts.shape(0) != ends.shape(0)) {
        throw py::value_error(std::string(function) + ": " + std::to_string(starts.shape(0)) +
                              " starts but " + std::to_string(ends.shape(0)) + " ends");
    }
    const py::ssize_t n = starts.shape(0);
    py::array_t<bool> out(n);
    bool* flags = out.mutable_data();
    const double* a = starts.data();
    const double* b = ends.data();
    {
        const py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i) {
            // check runs without the lock, so it must not touch a Python object. The lambdas
            // passed in here capture only C++ references and numbers.
            flags[i] = check(Eigen::Vector2d(a[2 * i], a[2 * i + 1]),
                             Eigen::Vector2d(b[2 * i], b[2 * i + 1]));
        }
    }
    return out;
}

py::array_t<bool> segments_free(const RasterWorkspace& raster, const py::handle& starts_given,
                                const py::handle& ends_given, double radius) {
    // Written as a negated comparison so that NaN, for which radius >= 0 is false, is refused
    // together with negative numbers; isfinite then stops infinity. Zero is allowed and asks about
    // the bare segments.
    if (!(radius >= 0.0) || !std::isfinite(radius)) {
        throw py::value_error("segments_free: radius must be finite and not negative, not " +
                              std::to_string(radius));
    }
    return pairwise_flags(starts_given, ends_given, "segments_free",
                          [&](const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
                              return raster.capsule_free(a, b, radius);
                          });
}

// segments_free at radius 0 by the plain cell walk: the reference tests hold the checks to.
py::array_t<bool> segments_free_by_walk(const RasterWorkspace& raster,
                                        const py::handle& starts_given,
                                        const py::handle& ends_given) {
    // Uses the same pairing as segments_free, so a test can compare the two results entry by
    // entry; only the question put to the raster differs.
    return pairwise_flags(starts_given, ends_given, "_segments_free_by_walk",
                          [&](const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
                              return raster.segment_free_by_walk(a, b);
                          });
}

py::array_t<double> clearances(const RasterWorkspace& raster, const py::handle& given, double cap) {
    const FloatArray points = points_of(given, "clearance", "points");
    const py::ssize_t n = points.shape(0);
    py::array_t<double> out(n);
    double* values = out.mutable_data();
    const double* data = points.data();
    {
        const py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i) {
            // One cap serves the whole batch and reaches the raster as given, with no range
            // imposed on it here.
            values[i] = raster.clearance({data[2 * i], data[2 * i + 1]}, cap);
        }
    }
    return out;
}

// Names must match exactly, case included: 'Length' raises ValueError. The same two words come
// back from the cost property and __repr__ of RasterSpace, so a further cost needs a word here and
// a branch in both.
TransitionCost parse_cost(const std::string& name) {
    if (name == "length") return TransitionCost::kLength;
    if (name == "squared") return TransitionCost::kSquaredLength;
    throw py::value_error("RasterSpace: cost must be 'length' or 'squared', not '" + name + "'");
}

constexpr const char* kSpaceDoc = R"doc(
A point robot on a raster, as a search space with a random engine of its own.

Samples are drawn uniformly in the map's rectangle and kept when free; a transition is valid
when its segment touches no blocked cell (edges and corners included) and costs its length
(``cost="length"``) or its squared length (``cost="squared"``). The same seed gives the
same samples on every run.
)doc";

constexpr const char* kPointSpaceDoc = R"doc(
The point robot of a raster, for the planners: states (x, y) within the map's rectangle, the
Euclidean metric, straight motions. A state is valid on no blocked cell (edges and corners
included), a motion when its segment touches no blocked cell. The raster is kept alive by the
result.
)doc";

}  // namespace

void register_raster(py::module_& m) {
    // pybind11 refuses a class whose base it does not know, so register_robots, which registers
    // Workspace, has to run earlier. The shared_ptr holder is what lets the RasterSpace
    // constructor below take a share of the raster.
    py::class_<RasterWorkspace, Workspace, std::shared_ptr<RasterWorkspace>>(m, "Raster",
                                                                             kRasterDoc)
        .def(py::init(
                 [](const py::array& blocked, double resolution, std::pair<double, double> origin) {
                     // An array without exactly two axes leaves both counts at 0, and they go no
                     // further, since flags_bottom_first throws on the same condition before the
                     // raster is built.
                     const std::int64_t rows = blocked.ndim() == 2 ? blocked.shape(0) : 0;
                     const std::int64_t columns = blocked.ndim() == 2 ? blocked.shape(1) : 0;
                     std::vector<std::uint8_t> cells = flags_bottom_first(blocked);
                     // Only the construction is wrapped, because flags_bottom_first already raises
                     // Python's own error types.
                     try {
                         // Columns come before rows here, the reverse of numpy's shape. Both are
                         // 64-bit integers, so a swap would still compile and a 2 x 5 grid would
                         // be laid out as 5 x 2.
                         return std::make_shared<RasterWorkspace>(
                             std::move(cells), columns, rows, resolution,
                             Eigen::Vector2d(origin.first, origin.second));
                     } catch (const std::invalid_argument& error) {
                         throw py::value_error(error.what());
                     }
                 }),
             py::arg("blocked"), py::kw_only(), py::arg("resolution") = 1.0,
             py::arg("origin") = std::make_pair(0.0, 0.0), kInitDoc)
        .def_property_readonly("rows", &RasterWorkspace::rows, "The number of rows of cells.")
        .def_property_readonly("columns", &RasterWorkspace::columns,
                               "The number of columns of cells.")
        .def_property_readonly("resolution", &RasterWorkspace::resolution, "The side of a cell.")
        .def_property_readonly(
            "origin",
            [](const RasterWorkspace& raster) {
                return std::make_pair(raster.origin().x(), raster.origin().y());
            },
            "(x, y) of the lower-left corner of the map.")
        .def("__repr__",
             [](const RasterWorkspace& raster) {
                 // The formatting is Python's str.format, so numbers look as they do in Python: 2
                 // rows and 5 columns with default arguments read as 2 x 5 cells of side 1.0 from
                 // (0.0, 0.0).
                 return py::str("<Raster: {} x {} cells of side {} from ({}, {})>")
                     .format(raster.rows(), raster.columns(), raster.resolution(),
                             raster.origin().x(), raster.origin().y());
             })
        .def("points_free", &points_free, py::arg("points"),
             "Whether each row of an (n, 2) array of points is free, without the lock.")
        .def("segments_free", &segments_free, py::arg("starts"), py::arg("ends"),
             py::arg("radius") = 0.0,
             "Whether every point within ``radius`` of each segment, from row i of ``starts`` to "
             "row i of ``ends``, is free (radius 0: the segments themselves), without the lock.")
        .def("_segments_free_by_walk", &segments_free_by_walk, py::arg("starts"), py::arg("ends"),
             "segments_free at radius 0 by the plain walk over the cells, one by one: the "
             "reference for tests. Same answers, slower.")
        .def("clearances", &clearances, py::arg("points"), py::arg("cap"),
             "A lower bound on each point's distance to the nearest blocked cell or the map's "
             "border, or ``cap`` if larger; 0 for a point that is not free. Without the lock.");

    py::class_<WorkspaceSpace, SearchSpace>(m, "RasterSpace", kSpaceDoc)
        .def(py::init([](std::shared_ptr<RasterWorkspace> raster, std::uint64_t seed,
                         const std::string& cost) {
                 // parse_cost is evaluated before the space is constructed, so a wrong word raises
                 // without an engine being started. seed has no default, which leaves the choice
                 // to the caller.
                 return std::make_unique<WorkspaceSpace>(std::move(raster), seed, parse_cost(cost));
             }),
             py::arg("raster"), py::kw_only(), py::arg("seed"), py::arg("cost") = "length",
             "Create a space over ``raster`` whose engine starts from ``seed``.")
        .def("__repr__",
             [](const WorkspaceSpace& space) {
                 const Eigen::Vector2d low = space.workspace().low();
                 const Eigen::Vector2d high = space.workspace().high();
                 // Cell counts belong to RasterWorkspace, hence the downcast. The pointer form
                 // yields null for another kind of workspace, and the text then says "a map"
                 // instead of throwing.
                 const auto* raster = dynamic_cast<const RasterWorkspace*>(&space.workspace());
                 const py::str cells =
                     raster != nullptr
                         ? py::str("{} x {} cells").format(raster->rows(), raster->columns())
                         : py::str("a map");
                 return py::str("<RasterSpace: {} in [{}, {}] x [{}, {}], seed {}, cost {}>")
                     .format(cells, low.x(), high.x(), low.y(), high.y(), space.seed(),
                             space.cost() == TransitionCost::kLength ? "length" : "squared");
             })
        .def_property_readonly("seed", &WorkspaceSpace::seed, "The seed the engine started from.")
        .def_property_readonly(
            "cost",
            [](const WorkspaceSpace& space) {
                // Whatever is not kLength reads as squared, here and in __repr__, which is right
                // only while parse_cost hands out just those two values.
                return space.cost() == TransitionCost::kLength ? "length" : "squared";
            },
            "How transitions are priced: \"length\" or \"squared\".")
        .def(
            "valid_transitions",
            [](const WorkspaceSpace& space, const py::handle& starts_given,
               const py::handle& ends_given) {
                return pairwise_flags(starts_given, ends_given, "valid_transitions",
                                      [&](const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
                                          // Asks the workspace directly for a capsule of radius 0,
                                          // the question Raster.segments_free asks by default.
                                          // Neither seed nor cost takes part, so they cannot
                                          // change the answers.
                                          return space.workspace().capsule_free(a, b, 0.0);
                                      });
            },
            py::arg("starts"), py::arg("ends"),
            "valid_transition for each pair of rows of two (n, 2) arrays, without the lock.");

    m.def(
        "raster_point_space",
        [](const py::object& raster_object) {
            // The argument arrives as a Python object because the result must hold on to that very
            // object; the cast throws when it is not a Raster. The local shared_ptr ends with this
            // call and keeps nothing alive afterwards.
            const auto raster = raster_object.cast<std::shared_ptr<RasterWorkspace>>();
            NativeSpace space;
            const Eigen::Vector2d low = raster->low();
            const Eigen::Vector2d high = raster->high();
            space.states = std::make_shared<EuclideanSpace>(
                box_bounds({low.x(), low.y()}, {high.x(), high.y()}));
            // The checker refers to the raster, which its Python object owns.
            space.validity = std::make_shared<PointRobot>(*raster);
            // Without this line the raster could be freed while the returned space still reads it
            // through the checker.
            space.keep_alive = raster_object;
            return space;
        },
        py::arg("raster"), kPointSpaceDoc);
}
