#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "cspace/state_space.hpp"
#include "cspace/validity.hpp"

// What Python hands the planners: a StateSpace and a ValidityChecker, owned together, with the
// Python objects they read kept alive. Bound as `tessaroid._planning.NativeSpace`.
//
// How a robot joins the planners: its binding (in this folder) builds the two halves, puts them
// in a NativeSpace with `keep_alive` holding whatever Python objects they refer to (a world's
// space, say), and returns it from the robot's `_native_space(world, seed)` method (see
// python/tessaroid/robot_protocol.py). Nothing else is needed: every planner takes a
// NativeSpace.
//
// The checker may call back into Python: it must then take the interpreter lock itself, since
// planners run without it.
struct NativeSpace {
    std::shared_ptr<const StateSpace> states;
    std::shared_ptr<const ValidityChecker> validity;
    pybind11::object keep_alive;

    PlanningSpace view() const { return {*states, *validity}; }
};
