#include "planning/python_space.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace py = pybind11;

namespace {

// Raises `type` with `message`, the Python exception being handled chained as its cause.
[[noreturn]] void raise_chained(py::error_already_set& error, PyObject* type,
                                const std::string& message) {
    py::raise_from(error, type, message.c_str());
    throw py::error_already_set();
}

std::string type_name(const py::handle& object) {
    return std::string(Py_TYPE(object.ptr())->tp_name);
}

std::string describe(const py::handle& object) {
    if (py::isinstance<py::array>(object)) {
        const auto array = py::reinterpret_borrow<py::array>(object);
        std::string shape = "(";
        for (py::ssize_t i = 0; i < array.ndim(); ++i) {
            shape += (i > 0 ? ", " : "") + std::to_string(array.shape(i));
        }
        if (array.ndim() == 1) shape += ",";
        return "an array of dtype " + py::str(array.dtype()).cast<std::string>() + " and shape " +
               shape + ")";
    }
    return "a " + type_name(object);
}

}  // namespace

py::array_t<double> state_rows(const double* states, std::size_t n, int dimension) {
    py::array_t<double> rows({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(dimension)});
    std::copy_n(states, n * static_cast<std::size_t>(dimension), rows.mutable_data());
    return rows;
}

PythonValidity::PythonValidity(py::object space, int dimension)
    : space_(std::move(space)),
      dimension_(dimension),
      name_(py::str(space_.get_type().attr("__name__")).cast<std::string>()) {}

void PythonValidity::answer(const char* method, const py::object& result, std::size_t n,
                            std::uint8_t* out) const {
    // The common case: a bool array of the right shape, read in place.
    if (py::isinstance<py::array>(result)) {
        const auto array = py::reinterpret_borrow<py::array>(result);
        if (array.dtype().kind() == 'b' && array.ndim() == 1 &&
            array.shape(0) == static_cast<py::ssize_t>(n)) {
            const auto flags = array.unchecked<bool, 1>();
            for (std::size_t i = 0; i < n; ++i) out[i] = flags(static_cast<py::ssize_t>(i)) ? 1 : 0;
            count_checks(n);
            return;
        }
    }
    const std::string expected =
        "; expected a numpy bool array of shape (" + std::to_string(n) + ",), one flag per row";
    if (py::isinstance<py::array>(result)) {
        const auto array = py::reinterpret_borrow<py::array>(result);
        if (array.dtype().kind() == 'b') {
            throw py::value_error(name_ + "." + method + " returned " + describe(result) +
                                  expected);
        }
    }
    throw py::type_error(name_ + "." + method + " returned " + describe(result) + expected);
}

void PythonValidity::valid_states(const double* states, std::size_t n, std::uint8_t* out) const {
    const py::gil_scoped_acquire gil;
    ++calls_;
    py::object result;
    try {
        result = space_.attr("valid_states")(state_rows(states, n, dimension_));
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) throw;
        raise_chained(error, PyExc_RuntimeError, name_ + ".valid_states raised an exception");
    }
    answer("valid_states", result, n, out);
}

bool PythonValidity::all_motions_valid(const double* starts, const double* ends, std::size_t n,
                                       std::size_t /*width*/) const {
    std::vector<std::uint8_t> valid(n, 0);
    if (n > 0) valid_motions(starts, ends, n, valid.data());
    return std::find(valid.begin(), valid.end(), std::uint8_t{0}) == valid.end();
}

void PythonValidity::valid_motions(const double* starts, const double* ends, std::size_t n,
                                   std::uint8_t* out) const {
    const py::gil_scoped_acquire gil;
    ++calls_;
    py::object result;
    try {
        result = space_.attr("valid_motions")(state_rows(starts, n, dimension_),
                                              state_rows(ends, n, dimension_));
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) throw;
        raise_chained(error, PyExc_RuntimeError, name_ + ".valid_motions raised an exception");
    }
    answer("valid_motions", result, n, out);
}

PythonStateSpace::PythonStateSpace(std::vector<CoordinateBounds> bounds, py::object space,
                                   bool own_distance, bool own_interpolate)
    : EuclideanSpace(std::move(bounds)),
      space_(std::move(space)),
      own_distance_(own_distance),
      own_interpolate_(own_interpolate),
      name_(py::str(space_.get_type().attr("__name__")).cast<std::string>()) {}

double PythonStateSpace::distance(const double* a, const double* b) const {
    if (!own_distance_) return EuclideanSpace::distance(a, b);
    const py::gil_scoped_acquire gil;
    py::object result;
    try {
        result =
            space_.attr("distance")(state_rows(a, 1, dimension()), state_rows(b, 1, dimension()));
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) throw;
        raise_chained(error, PyExc_RuntimeError, name_ + ".distance raised an exception");
    }
    const std::string expected =
        "; expected a float array of shape (1,) holding a distance of 0 "
        "or more";
    if (!py::isinstance<py::array>(result)) {
        throw py::type_error(name_ + ".distance returned " + describe(result) + expected);
    }
    const auto array = py::reinterpret_borrow<py::array>(result);
    if (array.dtype().kind() != 'f' || array.ndim() != 1 || array.shape(0) != 1) {
        throw py::type_error(name_ + ".distance returned " + describe(result) + expected);
    }
    const double d = py::cast<double>(array.attr("item")(0));
    if (std::isnan(d) || d < 0.0) {
        throw py::value_error(name_ + ".distance returned " + std::to_string(d) + expected);
    }
    return d;
}

void PythonStateSpace::interpolate(const double* a, const double* b, double t, double* out) const {
    if (!own_interpolate_) {
        EuclideanSpace::interpolate(a, b, t, out);
        return;
    }
    const py::gil_scoped_acquire gil;
    py::object result;
    try {
        result = space_.attr("interpolate")(state_rows(a, 1, dimension()),
                                            state_rows(b, 1, dimension()), t);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_KeyboardInterrupt)) throw;
        raise_chained(error, PyExc_RuntimeError, name_ + ".interpolate raised an exception");
    }
    const std::string expected = "; expected a float array of shape (1, " +
                                 std::to_string(dimension()) + ") of finite states";
    if (!py::isinstance<py::array>(result)) {
        throw py::type_error(name_ + ".interpolate returned " + describe(result) + expected);
    }
    const auto array = py::reinterpret_borrow<py::array>(result);
    if (array.dtype().kind() != 'f' || array.ndim() != 2 || array.shape(0) != 1 ||
        array.shape(1) != dimension()) {
        throw py::type_error(name_ + ".interpolate returned " + describe(result) + expected);
    }
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>(array);
    for (int i = 0; i < dimension(); ++i) {
        out[i] = values.data()[i];
        if (!std::isfinite(out[i])) {
            throw py::value_error(name_ + ".interpolate returned a state holding " +
                                  std::to_string(out[i]) + expected);
        }
    }
}
