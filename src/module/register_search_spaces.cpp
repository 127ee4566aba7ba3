#include "module/registration.hpp"

void register_search_spaces(pybind11::module_& m) { (void)m; }
