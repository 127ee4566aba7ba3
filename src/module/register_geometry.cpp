#include "module/registration.hpp"

void register_geometry(pybind11::module_& m) { (void)m; }
