/*
 * Binds the polygon workspace, the checkers of three robots, two state spaces, and functions that
 * join a robot with its space for the planners. Checks share one path: state_rows shapes the
 * input, states_flags or motions_flags lets the checker fill a byte buffer without the interpreter
 * lock, and the bytes become a bool array. The templates def_checks and def_space give their
 * classes the same methods. Robots are built on a reference to the workspace, so its life is tied
 * to theirs, by pybind11's keep_alive on the checkers and by the keep_alive member in a
 * NativeSpace.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings/casters.hpp"
#include "cspace/euclidean_space.hpp"
#include "cspace/joint_space.hpp"
#include "cspace/se2_space.hpp"
#include "planning/native_space.hpp"
#include "planning/registration.hpp"
#include "robots/disc.hpp"
#include "robots/planar_arm.hpp"
#include "robots/rigid_body.hpp"
#include "workspace/polygon_workspace.hpp"

namespace py = pybind11;

namespace {

using StateArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using FlagArray = py::array_t<bool>;
using Ring = Eigen::Matrix<double, Eigen::Dynamic, 2>;

// Rows of `given` as a C-contiguous float64 array of `dimension` columns; a 1-D array of
// `dimension` values is one row.
StateArray state_rows(const char* who, const char* what, const py::handle& given, int dimension) {
    StateArray rows = StateArray::ensure(given);
    if (!rows) throw py::error_already_set();
    // A single state may be given flat: with dimension 3, [1, 2, 0] becomes one row of shape (1,
    // 3), and the answer is still an array, with one entry. Six flat values are not split into two
    // states; they fail the test below.
    if (rows.ndim() == 1 && rows.shape(0) == dimension) {
        rows = rows.reshape({py::ssize_t{1}, static_cast<py::ssize_t>(dimension)});
    }
    if (rows.ndim() != 2 || rows.shape(1) != dimension) {
        throw py::value_error(std::string(who) + ": " + what + " must have shape (n, " +
                              std::to_string(dimension) + ")");
    }
    return rows;
}

FlagArray states_flags(const ValidityChecker& checker, int dimension, const py::handle& states) {
    const StateArray rows = state_rows("valid_states", "states", states, dimension);
    const std::size_t n = static_cast<std::size_t>(rows.shape(0));
    // Bytes rather than std::vector<bool>, which packs its bits and has no data() for the checker
    // to write through.
    std::vector<std::uint8_t> flags(n);
    {
        // Inside this block the checker gets raw pointers and writes into C++ memory. The lock is
        // back before result is allocated, which needs it.
        py::gil_scoped_release release;
        checker.valid_states(rows.data(), n, flags.data());
    }
    FlagArray result(static_cast<py::ssize_t>(n));
    for (std::size_t i = 0; i < n; ++i) result.mutable_at(static_cast<py::ssize_t>(i)) = flags[i];
    return result;
}

FlagArray motions_flags(const ValidityChecker& checker, int dimension, const py::handle& starts,
                        const py::handle& ends) {
    const StateArray from = state_rows("valid_motions", "starts", starts, dimension);
    const StateArray to = state_rows("valid_motions", "ends", ends, dimension);
    // The checker receives one n for both pointers, so unequal counts would make it read beyond
    // the shorter array.
    if (from.shape(0) != to.shape(0)) {
        throw py::value_error("valid_motions: " + std::to_string(from.shape(0)) + " starts but " +
                              std::to_string(to.shape(0)) + " ends");
    }
    const std::size_t n = static_cast<std::size_t>(from.shape(0));
    std::vector<std::uint8_t> flags(n);
    {
        py::gil_scoped_release release;
        checker.valid_motions(from.data(), to.data(), n, flags.data());
    }
    FlagArray result(static_cast<py::ssize_t>(n));
    for (std::size_t i = 0; i < n; ++i) result.mutable_at(static_cast<py::ssize_t>(i)) = flags[i];
    return result;
}

// These overloads let def_checks ask any robot for its number of coordinates in the same way. A
// disc and a rigid body have it fixed in the class; an arm's belongs to the instance, so it is
// read from the object on each call.
int robot_dimension(const Disc&) { return Disc::kDimension; }
int robot_dimension(const RigidBody&) { return RigidBody::kDimension; }
int robot_dimension(const PlanarArm& arm) { return arm.dimension(); }

// Robot has to be named at the call, as only Class can be deduced. It must derive from
// ValidityChecker, and pybind11 adapts the inherited checks pointer to Robot, so that base needs
// no binding of its own.
template <typename Robot, typename Class>
void def_checks(Class& cls, const char* what) {
    // The docstring is assembled in a temporary string, which is enough because pybind11 copies
    // the text while def runs.
    cls.def(
           "valid_states",
           [](const Robot& robot, const py::handle& states) {
               return states_flags(robot, robot_dimension(robot), states);
           },
           py::arg("states"),
           (std::string("Whether each ") + what +
            " configuration (one per row) touches no obstacle, as a bool array.")
               .c_str())
        .def(
            "valid_motions",
            [](const Robot& robot, const py::handle& starts, const py::handle& ends) {
                return motions_flags(robot, robot_dimension(robot), starts, ends);
            },
            py::arg("starts"), py::arg("ends"),
            "Whether each motion from a row of ``starts`` to the same row of ``ends`` is "
            "certainly free, as a bool array. Starts are taken as valid.")
        .def_property_readonly("checks", &ValidityChecker::checks,
                               "How many states and motions have been checked so far.");
}

// Serves both distance and interpolate, which share the conversion and the row count test.
// interpolating picks the result, one number or one whole state per row; t matters only in the
// second case, and distance passes 0.0 to fill the place. The loops keep the interpreter lock.
template <typename Space>
py::array_t<double> pairwise(const Space& space, const py::handle& a, const py::handle& b,
                             const char* who, double t, bool interpolating) {
    const StateArray from = state_rows(who, "a", a, space.dimension());
    const StateArray to = state_rows(who, "b", b, space.dimension());
    if (from.shape(0) != to.shape(0)) {
        throw py::value_error(std::string(who) + ": a and b must have as many rows");
    }
    // state_rows returns C order with exactly d columns, so row i begins at i * d in both inputs:
    // for d = 3, row 2 starts at value 6.
    const py::ssize_t n = from.shape(0);
    const py::ssize_t d = space.dimension();
    if (!interpolating) {
        py::array_t<double> result(n);
        for (py::ssize_t i = 0; i < n; ++i) {
            result.mutable_at(i) = space.distance(from.data() + i * d, to.data() + i * d);
        }
        return result;
    }
    py::array_t<double> result({n, d});
    for (py::ssize_t i = 0; i < n; ++i) {
        // t is passed on as given, with no test here that it lies between 0 and 1.
        space.interpolate(from.data() + i * d, to.data() + i * d, t, result.mutable_data(i, 0));
    }
    return result;
}

// Relies on the members it calls rather than on a common base, so a further space only needs the
// same names and signatures.
template <typename Space, typename Class>
void def_space(Class& cls) {
    cls.def_property_readonly("dimension", &Space::dimension, "Coordinates per state.")
        .def(
            "distance",
            [](const Space& space, const py::handle& a, const py::handle& b) {
                return pairwise(space, a, b, "distance", 0.0, false);
            },
            py::arg("a"), py::arg("b"), "The metric between rows of ``a`` and ``b``.")
        .def(
            "interpolate",
            [](const Space& space, const py::handle& a, const py::handle& b, double t) {
                return pairwise(space, a, b, "interpolate", t, true);
            },
            py::arg("a"), py::arg("b"), py::arg("t"),
            "The states a fraction ``t`` of the way from rows of ``a`` to rows of ``b``.")
        .def(
            "embed",
            [](const Space& space, const py::handle& states) {
                const StateArray rows = state_rows("embed", "states", states, space.dimension());
                const py::ssize_t n = rows.shape(0);
                const py::ssize_t e = space.embedding_dimension();
                py::array_t<double> result({n, e});
                for (py::ssize_t i = 0; i < n; ++i) {
                    // Input and output rows differ in width: the input advances by dimension(),
                    // the output by e. Going by the SE2Space docstring, a pose of 3 values becomes
                    // a point of 4.
                    space.embed(rows.data() + i * space.dimension(), result.mutable_data(i, 0));
                }
                return result;
            },
            py::arg("states"), "The Euclidean points that stand for the states.")
        .def(
            "sample",
            [](const Space& space, int n, std::uint64_t seed) {
                if (n < 0)
                    throw py::value_error("sample: n must not be negative, not " +
                                          std::to_string(n));
                // The engine lives for this call only: the same seed starts the same random stream
                // again, and no call advances another's.
                Engine engine(seed);
                py::array_t<double> result(
                    {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(space.dimension())});
                for (int i = 0; i < n; ++i) space.sample_uniform(engine, result.mutable_data(i, 0));
                return result;
            },
            py::arg("n"), py::kw_only(), py::arg("seed"), "``n`` uniform draws, one per row.");
}

// None becomes an empty optional, a joint without limits; anything else must convert to a pair of
// numbers, or the cast throws.
std::optional<std::pair<double, double>> limit_of(const py::handle& item) {
    if (item.is_none()) return std::nullopt;
    return item.cast<std::pair<double, double>>();
}

std::vector<PlanarArm::Limits> limits_of(const std::optional<py::sequence>& limits,
                                         std::size_t links) {
    // Starts with one default entry per link, which is already the answer when limits is None.
    std::vector<PlanarArm::Limits> result(links);
    if (!limits) return result;
    // Emptied so that the items replace the defaults instead of following them. The length is then
    // that of the sequence, not of links: two items for three links return two entries.
    result.clear();
    for (const py::handle item : *limits) result.push_back(limit_of(item));
    return result;
}

// Translates the cores' argument errors into ValueError with the cores' own messages.
template <typename Make>
auto checked(Make make) {
    try {
        // make is a callable so that the whole construction happens inside the try. Only
        // invalid_argument is translated; a pybind11 error from within, such as a failed cast in
        // limit_of, passes through unchanged.
        return make();
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
}

// A workspace's sampling rectangle as (low, high) corners of the state space's box.
std::pair<Eigen::Vector2d, Eigen::Vector2d> corners(const Workspace& workspace) {
    return {workspace.low(), workspace.high()};
}

// The robot's configuration space for the planners: `states` and `validity` own themselves, and
// the Python workspace object they read is kept alive with them.
NativeSpace native_space(const py::object& workspace, std::shared_ptr<const StateSpace> states,
                         std::shared_ptr<const ValidityChecker> validity) {
    NativeSpace space;
    space.states = std::move(states);
    space.validity = std::move(validity);
    space.keep_alive = workspace;
    return space;
}

constexpr const char* kDiscSpaceDoc = R"doc(
The configuration space of a disc of ``radius`` in ``workspace``, for the planners: centres
(x, y) within the workspace's sampling rectangle, the Euclidean metric, straight motions checked
as exact swept capsules.
)doc";

constexpr const char* kRigidBodySpaceDoc = R"doc(
The configuration space of a polygonal body in ``workspace``, for the planners: poses
(x, y, theta) with x and y in the workspace's sampling rectangle, the chord metric with theta
weighted by the footprint's radius, motions certified by displacement bounds.
)doc";

constexpr const char* kPlanarArmSpaceDoc = R"doc(
The configuration space of a planar arm in ``workspace``, for the planners: joint angles, the
chord metric with each joint weighted by the arm's length beyond it, motions certified by
displacement bounds.
)doc";

}  // namespace

void register_robots(py::module_& m) {
    // Comes first because pybind11 needs a base registered before its subclasses, PolygonWorkspace
    // below and RasterWorkspace in register_raster. No constructor is bound, so Python cannot make
    // a bare one.
    py::class_<Workspace, std::shared_ptr<Workspace>>(
        m, "Workspace", "A map robots move in: the questions every body asks of it.")
        .def("point_free", &Workspace::point_free, py::arg("point"),
             "Whether the point touches no obstacle.")
        .def("capsule_free", &Workspace::capsule_free, py::arg("a"), py::arg("b"),
             py::arg("radius"),
             "Whether every point within ``radius`` of the segment from ``a`` to ``b`` is free.")
        .def(
            "interior_free",
            [](const Workspace& workspace, const Ring& ring) {
                return workspace.interior_free(ring);
            },
            py::arg("ring"), "Whether no obstacle lies inside a ring whose edges are free.")
        .def("clearance", &Workspace::clearance, py::arg("point"), py::arg("cap"),
             "A lower bound on the distance to the nearest obstacle, at most ``cap``.")
        .def_property_readonly("low", &Workspace::low, "The sampling rectangle's low corner.")
        .def_property_readonly("high", &Workspace::high, "The sampling rectangle's high corner.");

    // Held by shared_ptr like its base: pybind11 rejects a subclass with the default holder when
    // the base has another.
    py::class_<PolygonWorkspace, Workspace, std::shared_ptr<PolygonWorkspace>>(
        m, "PolygonWorkspace",
        "A workspace of polygons: counter-clockwise ones are solid obstacles, clockwise ones "
        "block their outside. Obstacles are closed: touching one is a collision.")
        .def(py::init([](std::vector<Polygon> polygons, const Eigen::Vector2d& low,
                         const Eigen::Vector2d& high) {
                 return std::make_shared<PolygonWorkspace>(std::move(polygons), low, high);
             }),
             py::arg("polygons"), py::arg("low"), py::arg("high"));

    auto disc = py::class_<Disc>(m, "DiscChecker",
                                 "Validity of a disc of some radius translating among obstacles; "
                                 "motions are exact swept capsules.");
    // The keep_alive policy ties argument 2, the workspace, to argument 1, the checker being
    // built. Disc takes the workspace by reference, so Python must not collect it while the
    // checker exists; the body and the arm below follow the same rule.
    disc.def(py::init([](const Workspace& workspace, double radius) {
                 return checked([&] { return std::make_unique<Disc>(workspace, radius); });
             }),
             py::arg("workspace"), py::arg("radius"), py::keep_alive<1, 2>())
        .def_property_readonly("radius", &Disc::radius, "The disc's radius.");
    def_checks<Disc>(disc, "disc centre");

    auto body = py::class_<RigidBody>(m, "RigidBodyChecker",
                                      "Validity of a polygonal body at poses (x, y, theta); "
                                      "motions are certified by displacement bounds.");
    body.def(py::init([](const Workspace& workspace, const Ring& footprint) {
                 return checked([&] { return std::make_unique<RigidBody>(workspace, footprint); });
             }),
             py::arg("workspace"), py::arg("footprint"), py::keep_alive<1, 2>())
        .def_property_readonly("radius", &RigidBody::radius,
                               "The farthest footprint vertex from the body's origin.")
        .def(
            "placed",
            [](const RigidBody& robot, const Eigen::VectorXd& pose) {
                // placed gets a bare pointer and no length, so a short pose would be read past its
                // end.
                if (pose.size() != RigidBody::kDimension) {
                    throw py::value_error("placed: a pose is (x, y, theta), not " +
                                          std::to_string(pose.size()) + " numbers");
                }
                return Ring(robot.placed(pose.data()));
            },
            py::arg("pose"), "The footprint's vertices at a pose (x, y, theta).");
    def_checks<RigidBody>(body, "pose");

    auto arm = py::class_<PlanarArm>(m, "PlanarArmChecker",
                                     "Validity of a planar arm of revolute joints at joint "
                                     "angles; motions are certified by displacement bounds.");
    arm.def(py::init([](const Workspace& workspace, const Eigen::Vector2d& base,
                        std::vector<double> lengths, double width,
                        const std::optional<py::sequence>& limits) {
                return checked([&] {
                    // lengths.size() has to be read before the next statement moves lengths away.
                    std::vector<PlanarArm::Limits> joint_limits = limits_of(limits, lengths.size());
                    return std::make_unique<PlanarArm>(workspace, base, std::move(lengths), width,
                                                       std::move(joint_limits));
                });
            }),
            py::arg("workspace"), py::arg("base"), py::arg("lengths"), py::kw_only(),
            py::arg("width") = 0.0, py::arg("limits") = py::none(), py::keep_alive<1, 2>())
        .def(
            "joints",
            [](const PlanarArm& robot, const Eigen::VectorXd& angles) {
                // The number of joints is known only at run time, so the count is compared with
                // this robot's own; joints, too, reads through a bare pointer.
                if (angles.size() != robot.dimension()) {
                    throw py::value_error("joints: " + std::to_string(robot.dimension()) +
                                          " angles needed, not " + std::to_string(angles.size()));
                }
                return Ring(robot.joints(angles.data()));
            },
            py::arg("angles"), "The base and the end of each link at the given joint angles.");
    def_checks<PlanarArm>(arm, "joint-angle");

    auto se2 = py::class_<SE2Space>(
        m, "SE2Space",
        "Poses (x, y, theta) under the chord metric of the embedding (x, y, w cos, w sin).");
    se2.def(py::init([](const Eigen::Vector2d& low, const Eigen::Vector2d& high, double weight) {
                return checked([&] { return std::make_unique<SE2Space>(low, high, weight); });
            }),
            py::arg("low"), py::arg("high"), py::arg("weight"))
        .def_property_readonly("weight", &SE2Space::weight, "The weight w of the angle.");
    def_space<SE2Space>(se2);

    auto joints = py::class_<JointSpace>(
        m, "JointSpace",
        "Joint angles: wrapping joints embed as (w cos, w sin), limited ones as w q.");
    // Here pybind11's own casters read None in the list as an empty optional, the work limit_of
    // does for the arm. The list itself cannot be left out, as no number of links is given to fill
    // in defaults.
    joints
        .def(py::init([](const std::vector<std::optional<std::pair<double, double>>>& limits,
                         std::vector<double> weights) {
                 return checked(
                     [&] { return std::make_unique<JointSpace>(limits, std::move(weights)); });
             }),
             py::arg("limits"), py::arg("weights"))
        .def_property_readonly("weights", &JointSpace::weights, "Each joint's weight.");
    def_space<JointSpace>(joints);

    m.def(
        "disc_space",
        [](const py::object& workspace, double radius) {
            // where refers to the object Python owns, without a copy. It stays valid after the
            // call because workspace itself is stored in the result.
            const auto& where = workspace.cast<const Workspace&>();
            return checked([&] {
                // The sampling rectangle becomes the box for the disc's centre as it is, not
                // shrunk by radius.
                const auto [low, high] = corners(where);
                return native_space(workspace,
                                    std::make_shared<EuclideanSpace>(
                                        box_bounds({low.x(), low.y()}, {high.x(), high.y()})),
                                    std::make_shared<Disc>(where, radius));
            });
        },
        py::arg("workspace"), py::arg("radius"), kDiscSpaceDoc);
    m.def(
        "rigid_body_space",
        [](const py::object& workspace, const Ring& footprint) {
            const auto& where = workspace.cast<const Workspace&>();
            return checked([&] {
                // Built before the space, because its radius is the weight of theta. In the
                // embedding SE2Space documents, a half turn of a body of radius 2 leads from (2,
                // 0) to (-2, 0) in the last two coordinates, a chord of 4.
                auto robot = std::make_shared<RigidBody>(where, footprint);
                const auto [low, high] = corners(where);
                auto states = std::make_shared<SE2Space>(low, high, robot->radius());
                return native_space(workspace, std::move(states), std::move(robot));
            });
        },
        py::arg("workspace"), py::arg("footprint"), kRigidBodySpaceDoc);
    m.def(
        "planar_arm_space",
        [](const py::object& workspace, const Eigen::Vector2d& base, std::vector<double> lengths,
           double width, const std::optional<py::sequence>& limits) {
            const auto& where = workspace.cast<const Workspace&>();
            return checked([&] {
                std::vector<PlanarArm::Limits> joint_limits = limits_of(limits, lengths.size());
                // lengths and joint_limits are passed without a move because the joint space needs
                // both again. Robot and space thus start from the same limits, and joint_limits is
                // moved only at its last use.
                auto robot = std::make_shared<PlanarArm>(where, base, lengths, width, joint_limits);
                auto states = std::make_shared<JointSpace>(std::move(joint_limits),
                                                           planar_arm_weights(lengths));
                return native_space(workspace, std::move(states), std::move(robot));
            });
        },
        py::arg("workspace"), py::arg("base"), py::arg("lengths"), py::kw_only(),
        py::arg("width") = 0.0, py::arg("limits") = py::none(), kPlanarArmSpaceDoc);
    // Bound separately so that a JointSpace made by hand can be given the same weights as
    // planar_arm_space uses.
    m.def("planar_arm_weights", &planar_arm_weights, py::arg("lengths"),
          "The arm's length beyond each joint: each joint's weight in its JointSpace.");
}
