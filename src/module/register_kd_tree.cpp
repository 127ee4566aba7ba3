#include <pybind11/eigen.h>

#include "bindings/casters.hpp"
#include "bindings/check_signals.hpp"
#include "kdtree/kd_tree.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace {

// The states given to the KD_Tree constructor. A float64 array is read in place whatever its
// memory order, so that building from a C-ordered array makes no copy of it; anything else is
// converted as for a Fortran-ordered reference, and the signature shows that reference.
struct StatesArgument {
    const kdTree::StatesView* view = nullptr;
};

}  // namespace

namespace pybind11 {
namespace detail {

template <>
class type_caster<StatesArgument> {
    using ViewCaster = type_caster<kdTree::StatesView>;

  public:
    static constexpr auto name = type_caster<Eigen::Ref<const Eigen::MatrixXd>>::name;

    bool load(handle source, bool convert) {
        if (!view.load(source, convert)) return false;
        value.view = static_cast<const kdTree::StatesView*>(view);
        return true;
    }

    operator StatesArgument&() { return value; }
    template <typename T>
    using cast_op_type = StatesArgument&;

  private:
    ViewCaster view;
    StatesArgument value;
};

}  // namespace detail
}  // namespace pybind11

void register_kd_tree(py::module_& m) {
    // Building and long k-nearest queries run without entering Python code; looking at
    // pending signals every so often lets Ctrl-C stop them.
    py::class_<kdTree>(m, "KD_Tree")
        .def(py::init(
            [](const StatesArgument& states) { return kdTree(*states.view, check_signals); }))
        .def("append_state", &kdTree::append_state)
        .def("nearest_neighbor", &kdTree::nearest_neighbor)
        .def("k_nearest_neighbors",
             [](const kdTree& tree, const Eigen::VectorXd& state, int k) {
                 return tree.k_nearest_neighbors(state, k, check_signals);
             })
        .def("count_states", &kdTree::count_states)
        .def("at_depth", &kdTree::at_depth);

    py::register_exception<BadStateSizeException>(m, "BadStateSizeException");
    py::register_exception<EmptyTreeException>(m, "EmptyTreeException");
}
