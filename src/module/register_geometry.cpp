/*
 * Exposes the polygon type and three free geometric functions to Python. The class binding offers
 * construction from a vertex matrix, read-only properties, indexing and iteration; the functions
 * are bound directly on the module.
 */
#include "bindings/casters.hpp"
#include "geometry/polygon.hpp"
#include "geometry/predicates.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

void register_geometry(py::module_& m) {
    py::class_<Polygon>(m, "Polygon")
        .def(py::init<Eigen::Ref<const VertexMatrix>>())
        .def_property_readonly("points", &Polygon::get_points)
        .def_property_readonly("n_points", &Polygon::get_n_points)
        .def_property_readonly("orientation", &Polygon::get_orientation)
        .def_property_readonly("is_solid", &Polygon::is_solid)
        .def_property_readonly("is_hollow", &Polygon::is_hollow)
        .def("__getitem__", [](const Polygon& polygon, const int i) { return polygon.vertex(i); })
        // Indexing wraps around and never fails, so Python's fallback iteration over
        // __getitem__ would never end; iteration visits each vertex once instead.
        .def("__iter__", [](const Polygon& polygon) {
            py::list vertices;
            for (int i = 0; i < polygon.get_n_points(); ++i) {
                vertices.append(py::cast(polygon.vertex(i)));
            }
            // The Python iterator holds its own reference to the list, so the vertices outlive
            // this local handle. With zero points the list is empty and iteration ends at once.
            return py::iter(vertices);
        });

    m.def("inside_polygon", &inside_polygon);
    m.def("segments_intersect", &segments_intersect);
    m.def("segment_intersects_polygon", &segment_intersects_polygon);
}
