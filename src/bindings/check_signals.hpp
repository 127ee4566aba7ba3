#pragma once

#include <pybind11/pybind11.h>

// The checkpoint that native work running with the interpreter lock held is handed: it runs
// pending signal handlers, so Ctrl-C stops the work, and raises (by throwing) what they raised.
inline void check_signals() {
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}
