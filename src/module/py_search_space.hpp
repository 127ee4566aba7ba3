#pragma once

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <Eigen/Dense>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "space/search_space.hpp"

// Lets a Python subclass of SearchSpace supply the three operations: each call is
// forwarded to the Python method of the same name. A subclass must define all three;
// the base defaults are never used for it.
class PySearchSpace : public SearchSpace {
  public:
    using SearchSpace::sample_free_space;
    using SearchSpace::SearchSpace;

    Eigen::MatrixXd sample_free_space(int n) const override {
        pybind11::gil_scoped_acquire gil;
        return convert_result<Eigen::MatrixXd>(find_override("sample_free_space")(n));
    }

    bool valid_transition(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const override {
        pybind11::gil_scoped_acquire gil;
        return convert_result<bool>(
            find_override("valid_transition")(state_copy(from), state_copy(to)));
    }

    double transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const override {
        pybind11::gil_scoped_acquire gil;
        return convert_result<double>(
            find_override("transition_cost")(state_copy(from), state_copy(to)));
    }

  private:
    // The Python method overriding `name`. There is none when the subclass did not define
    // it, or when that very method is already running on this object (a super() call).
    pybind11::function find_override(const char* name) const {
        pybind11::function override =
            pybind11::get_override(static_cast<const SearchSpace*>(this), name);
        if (!override) {
            throw std::runtime_error(
                std::string("Tried to call pure virtual function \"SearchSpace::") + name + "\"");
        }
        return override;
    }

    // A fresh float64 array of shape (m,), so that the override cannot reach the caller's state.
    static pybind11::array_t<double> state_copy(const Eigen::VectorXd& state) {
        // A fresh array filled here: handing numpy the pointer instead would make it build a
        // view first and then copy that.
        pybind11::array_t<double> copy(state.size());
        std::copy_n(state.data(), state.size(), copy.mutable_data());
        return copy;
    }

    // Converts an override's result the way an argument of type T would be converted, but
    // reports a failure with the same wording whatever the pybind11 release.
    template <typename T>
    static T convert_result(const pybind11::object& result) {
        pybind11::detail::make_caster<T> caster;
        if (!caster.load(result, /*convert=*/true)) {
            throw pybind11::cast_error(
                "Unable to cast Python instance to C++ type (compile in debug mode for details)");
        }
        return pybind11::detail::cast_op<T>(std::move(caster));
    }
};
