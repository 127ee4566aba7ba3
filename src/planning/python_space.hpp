#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cspace/euclidean_space.hpp"
#include "cspace/validity.hpp"

// A tessaroid.Space written in Python, on the seam. The planners ask in batches; each batch
// becomes one call of the Python method, made with the interpreter lock taken for that call
// only. Answers are checked where they enter: anything but what the method promises is refused
// with an exception naming the method, and a method that raises is reported the same way, with
// its exception chained. The checks cost one look at the answer's type and shape when nothing is
// wrong.
class PythonValidity : public ValidityChecker {
  public:
    PythonValidity(pybind11::object space, int dimension);

    void valid_states(const double* states, std::size_t n, std::uint8_t* out) const override;
    void valid_motions(const double* starts, const double* ends, std::size_t n,
                       std::uint8_t* out) const override;
    // One call for all n: crossing into Python costs more than the motions it might spare.
    bool all_motions_valid(const double* starts, const double* ends, std::size_t n,
                           std::size_t width) const override;
    // Python code runs one call at a time.
    bool thread_safe() const override { return false; }

    // Calls on the Python object so far; for tests that count batches.
    std::uint64_t calls() const { return calls_; }

  private:
    void answer(const char* method, const pybind11::object& result, std::size_t n,
                std::uint8_t* out) const;

    pybind11::object space_;
    int dimension_;
    std::string name_;
    mutable std::uint64_t calls_ = 0;
};

// The metric of a Python Space: Euclidean and native unless the subclass defines `distance` or
// `interpolate` of its own, which are then called (one motion per call) and checked. Nearest
// states are found by Euclidean distance over the coordinates either way.
class PythonStateSpace : public EuclideanSpace {
  public:
    PythonStateSpace(std::vector<CoordinateBounds> bounds, pybind11::object space,
                     bool own_distance, bool own_interpolate);

    double distance(const double* a, const double* b) const override;
    void interpolate(const double* a, const double* b, double t, double* out) const override;

  private:
    pybind11::object space_;
    bool own_distance_;
    bool own_interpolate_;
    std::string name_;
};

// Rows of `n` states of `dimension` coordinates, as a fresh float64 array.
pybind11::array_t<double> state_rows(const double* states, std::size_t n, int dimension);
