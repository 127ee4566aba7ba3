#pragma once

// Type casters shared by every registration step. Include this first in each file that binds
// anything, so that all of them agree on how these types convert.
//
// - Points and states (Eigen::Vector2d, Eigen::VectorXd) are read straight out of float64
//   numpy arrays: a predicate or a kd-tree query takes nanoseconds to a few microseconds, and
//   the general Eigen conversion of its arguments would cost as much or far more.
// - Pairs and lists keep the "Tuple[...]" and "List[...]" spelling in signatures.

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/polygon.hpp"
#include "kdtree/kd_tree.hpp"
#include "roadmap/roadmap.hpp"
#include "roadmap/roadmap_node.hpp"
#include "space/polygon_space.hpp"
#include "space/search_space.hpp"

namespace pybind11 {
namespace detail {

// Converts a column vector of doubles. Native-endian float64 arrays of shape (n,) or (n, 1),
// whatever their strides, are copied straight out; everything else (lists, other dtypes,
// other byte orders) goes through the general Eigen conversion of an equivalent type, so the
// accepted arguments, the refusals and the signature name stay exactly the general ones.
// Results become new 1-D float64 arrays that own their data.
template <typename Vector>
class float64_vector_caster {
    static constexpr Eigen::Index kFixedSize = Vector::SizeAtCompileTime;  // or Eigen::Dynamic
    using Equivalent = Eigen::Matrix<double, kFixedSize, 1, Eigen::DontAlign>;
    using General = type_caster<Equivalent>;

  public:
    static constexpr auto name = General::name;

    bool load(handle source, bool convert) {
        if (load_float64_array(source)) return true;
        General general;
        if (!general.load(source, convert)) return false;
        value = static_cast<Equivalent&>(general);
        return true;
    }

    template <typename T>
    static handle cast(T&& source, return_value_policy, handle) {
        array_t<double> result(static_cast<ssize_t>(source.size()));
        std::copy_n(source.data(), source.size(), result.mutable_data());
        return result.release();
    }

    operator Vector*() { return &value; }
    operator Vector&() { return value; }
    operator Vector&&() && { return std::move(value); }
    template <typename T>
    using cast_op_type = movable_cast_op_type<T>;

  private:
    bool load_float64_array(handle source) {
        if (!npy_api::get().PyArray_Check_(source.ptr())) return false;
        const auto* array = array_proxy(source.ptr());
        const auto* descr = array_descriptor_proxy(array->descr);
        if (descr->type_num != npy_api::NPY_DOUBLE_ || !native_byte_order(descr->byteorder)) {
            return false;
        }
        const bool is_vector = array->nd == 1 || (array->nd == 2 && array->dimensions[1] == 1);
        if (!is_vector) return false;
        const Eigen::Index size = array->dimensions[0];
        if (kFixedSize != Eigen::Dynamic && size != kFixedSize) return false;
        if constexpr (kFixedSize == Eigen::Dynamic) value.resize(size);
        const char* data = array->data;
        const ssize_t stride = array->strides[0];
        for (Eigen::Index i = 0; i < size; ++i) {
            std::memcpy(&value[i], data + i * stride, sizeof(double));
        }
        return true;
    }

    static bool native_byte_order(char order) {
        const std::uint16_t probe = 1;
        unsigned char low_byte_first = 0;
        std::memcpy(&low_byte_first, &probe, 1);
        return order == '=' || order == '|' || order == (low_byte_first == 1 ? '<' : '>');
    }

    Vector value;
};

// Converts an object of one of the module's classes. An object made with `__new__` alone never
// had its `__init__` run, and the general conversion would hand the call freshly allocated,
// unconstructed memory; such an object is refused with TypeError instead.
template <typename Class>
class initialised_object_caster : public type_caster_base<Class> {
  public:
    bool load(handle source, bool convert) {
        refuse_uninitialised(source);
        return type_caster_base<Class>::load(source, convert);
    }

  private:
    static void refuse_uninitialised(handle source) {
        const type_info* info = get_type_info(typeid(Class));
        if (info == nullptr || source.ptr() == nullptr ||
            PyType_IsSubtype(Py_TYPE(source.ptr()), info->type) == 0) {
            return;  // not an instance of the class: the general conversion decides
        }
        auto* object = reinterpret_cast<instance*>(source.ptr());
        // The object's own value, which for a derived class (a PolygonSpace where a SearchSpace
        // is asked for) is the derived one. Not `held` itself: it is false exactly while no
        // value is allocated.
        const value_and_holder held = object->get_value_and_holder();
        if (!held.holder_constructed()) {
            throw type_error(std::string(Py_TYPE(source.ptr())->tp_name) +
                             " object is not initialised: its __init__ was never called");
        }
    }
};

template <>
class type_caster<Polygon> : public initialised_object_caster<Polygon> {};
template <>
class type_caster<kdTree> : public initialised_object_caster<kdTree> {};
template <>
class type_caster<RoadmapNode> : public initialised_object_caster<RoadmapNode> {};
template <>
class type_caster<Roadmap> : public initialised_object_caster<Roadmap> {};
template <>
class type_caster<SearchSpace> : public initialised_object_caster<SearchSpace> {};
template <>
class type_caster<PolygonSpace> : public initialised_object_caster<PolygonSpace> {};

template <>
class type_caster<Eigen::Vector2d> : public float64_vector_caster<Eigen::Vector2d> {};

template <>
class type_caster<Eigen::VectorXd> : public float64_vector_caster<Eigen::VectorXd> {};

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
