#pragma once

// Type casters shared by every registration step. Include this first in each file that binds
// anything, so that all of them agree on how these types convert.
//
// - Points (Eigen::Vector2d) are read straight out of float64 numpy arrays: the predicates
//   take a few nanoseconds, and the general Eigen conversion of their arguments would cost
//   them a hundred times that. Anything else still goes through the general conversion.
// - Pairs and lists keep the "Tuple[...]" and "List[...]" spelling in signatures.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "geometry/polygon.hpp"
#include "roadmap/roadmap_node.hpp"

namespace pybind11 {
namespace detail {

template <>
class type_caster<Eigen::Vector2d> {
    // The general caster of a fixed-size, unaligned 2-vector: same conversions, same name.
    using Unaligned = Eigen::Matrix<double, 2, 1, Eigen::DontAlign>;
    using General = type_caster<Unaligned>;

  public:
    static constexpr auto name = General::name;

    bool load(handle source, bool convert) {
        if (load_float64_array(source)) return true;
        General general;
        if (!general.load(source, convert)) return false;
        value = static_cast<Unaligned&>(general);
        return true;
    }

    template <typename T>
    static handle cast(T&& source, return_value_policy, handle parent) {
        return General::cast(Unaligned(std::forward<T>(source)), return_value_policy::move, parent);
    }

    operator Eigen::Vector2d*() { return &value; }
    operator Eigen::Vector2d&() { return value; }
    operator Eigen::Vector2d&&() && { return std::move(value); }
    template <typename T>
    using cast_op_type = movable_cast_op_type<T>;

  private:
    // A native-endian float64 array of shape (2,) or (2, 1), whatever its strides.
    bool load_float64_array(handle source) {
        if (!npy_api::get().PyArray_Check_(source.ptr())) return false;
        const auto* array = array_proxy(source.ptr());
        const auto* descr = array_descriptor_proxy(array->descr);
        const bool is_float64 =
            descr->type_num == npy_api::NPY_DOUBLE_ && native_byte_order(descr->byteorder);
        const bool is_point =
            (array->nd == 1 && array->dimensions[0] == 2) ||
            (array->nd == 2 && array->dimensions[0] == 2 && array->dimensions[1] == 1);
        if (!is_float64 || !is_point) return false;
        std::memcpy(&value.x(), array->data, sizeof(double));
        std::memcpy(&value.y(), array->data + array->strides[0], sizeof(double));
        return true;
    }

    static bool native_byte_order(char order) {
        const std::uint16_t probe = 1;
        unsigned char low_byte_first = 0;
        std::memcpy(&low_byte_first, &probe, 1);
        return order == '=' || order == '|' || order == (low_byte_first == 1 ? '<' : '>');
    }

    Eigen::Vector2d value;
};

template <typename First, typename Second>
class titled_pair_caster : public tuple_caster<std::pair, First, Second> {
  public:
    static constexpr auto name = const_name("Tuple[") +
                                 concat(make_caster<First>::name, make_caster<Second>::name) +
                                 const_name("]");
};

template <typename Item>
class titled_list_caster : public list_caster<std::vector<Item>, Item> {
  public:
    static constexpr auto name = const_name("List[") + make_caster<Item>::name + const_name("]");
};

template <>
class type_caster<std::pair<Eigen::Vector2d, Eigen::Vector2d>>
    : public titled_pair_caster<Eigen::Vector2d, Eigen::Vector2d> {};

template <>
class type_caster<std::pair<double, double>> : public titled_pair_caster<double, double> {};

template <>
class type_caster<std::vector<Polygon>> : public titled_list_caster<Polygon> {};

template <>
class type_caster<std::vector<RoadmapNode>> : public titled_list_caster<RoadmapNode> {};

}  // namespace detail
}  // namespace pybind11
