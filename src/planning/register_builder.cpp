#include <cstdint>

#include "bindings/casters.hpp"
#include "bindings/lock_free_checkpoint.hpp"
#include "planning/registration.hpp"
#include "roadmap/prm.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kBuildDoc = R"doc(
Build a probabilistic roadmap of exactly ``nodes`` nodes in ``space``.

Samples are drawn ``batch_size`` at a time; each is joined to those of its ``k`` nearest
roadmap states to which the space allows a transition, priced by the space. The interpreter
lock is released while a native space is sampled and checked, so other Python threads run
meanwhile. Ctrl-C stops the build (KeyboardInterrupt) within a few hundredths of a second.

Args:
    space: any search space; a Python one works too, at Python speed.
    nodes: the number of roadmap nodes to build (at least 1).
    k: how many nearest states each new sample is offered (at least 1).
    batch_size: how many samples to ask the space for at a time.
    progress: called now and then with the number of nodes built so far, and once at the end.

Returns:
    The new Roadmap.
)doc";

}  // namespace

void register_builder(py::module_& m) {
    m.attr("DEFAULT_BATCH_SIZE") = kDefaultBatchSize;
    m.def(
        "dimension_of", [](const SearchSpace& space) { return space.dimension(); },
        py::arg("space"), "The length of the states of ``space``, as given to its constructor.");
    m.def(
        "build_roadmap",
        [](const SearchSpace& space, int nodes, int k, int batch_size, const py::object& progress) {
            Roadmap roadmap;
            {
                LockFreeCheckpoint checkpoint(&progress);
                const py::gil_scoped_release release;
                roadmap = build_roadmap(nodes, k, space, batch_size,
                                        [&checkpoint](std::int64_t done) { checkpoint(done); });
            }
            if (!progress.is_none()) progress(roadmap.n_states());
            return roadmap;
        },
        py::arg("space"), py::arg("nodes"), py::arg("k"), py::kw_only(),
        py::arg("batch_size") = kDefaultBatchSize, py::arg("progress") = py::none(), kBuildDoc);
}
