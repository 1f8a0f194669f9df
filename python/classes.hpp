// What a class of the module takes up: live<T> as the `self` of its methods
// and def_init_once for its __init__, so that an object whose __init__ never
// ran, or ran twice, raises rather than touching memory.
#pragma once

#include <pybind11/pybind11.h>

#include <typeinfo>

#include "support.hpp"

namespace rkpy {

// Whether `obj` is a T (or of a subclass), and the C++ object of such an
// instance, or an empty one when its __init__ has not run (an object made by
// T.__new__(T) alone).
template <class T>
const py::detail::type_info* type_info_of() {
    static const py::detail::type_info* const info = py::detail::get_type_info(typeid(T));
    return info;
}
template <class T>
bool is_a(py::handle obj) {
    return PyObject_TypeCheck(obj.ptr(), type_info_of<T>()->type) != 0;
}
template <class T>
py::detail::value_and_holder holder_of(py::handle self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    return inst->get_value_and_holder(type_info_of<T>(), false);
}

// `self` of a method of T: an instance whose __init__ has run. pybind11 on
// its own would hand the method uninitialised memory.
template <class T>
struct live {
    T* p;
    T* operator->() const { return p; }
};

// `self` of T's __init__: an instance whose __init__ has not run yet.
template <class T>
struct unmade {
    py::handle self;
};

}  // namespace rkpy

namespace pybind11::detail {
template <class T>
struct type_caster<rkpy::live<T>> {
    PYBIND11_TYPE_CASTER(rkpy::live<T>, const_name<T>());
    bool load(handle src, bool) {
        if (!rkpy::is_a<T>(src)) return false;
        auto vh = rkpy::holder_of<T>(src);
        if (!vh || !vh.holder_constructed())
            throw type_error("this " + rkpy::type_name(src) + " was never initialised (its __init__ has not run): make one by calling " +
                             rkpy::type_name(src) + "(...)");
        value.p = vh.template value_ptr<T>();
        return true;
    }
};
template <class T>
struct type_caster<rkpy::unmade<T>> {
    PYBIND11_TYPE_CASTER(rkpy::unmade<T>, const_name<T>());
    bool load(handle src, bool) {
        if (!rkpy::is_a<T>(src)) return false;
        auto vh = rkpy::holder_of<T>(src);
        if (vh && vh.holder_constructed())
            throw type_error("this " + rkpy::type_name(src) + " is initialised already: make a new one rather than calling __init__ again");
        value.self = src;
        return true;
    }
};
}  // namespace pybind11::detail

namespace rkpy {

// T's constructor from Args as __init__, refusing a second call on a live
// object (pybind11's own __init__ would ignore it without a word). The
// wrapper is named after the class: pybind11 takes any function named
// __init__ for a constructor, and ignores a second call of that too.
template <class T, class... Args, class... Extra>
void def_init_once(py::class_<T>& cls, const char* name, const Extra&... extra) {
    cls.def(py::init<Args...>(), extra...);
    py::object first = cls.attr("__init__");
    cls.attr("__init__") = py::cpp_function([first](unmade<T> self, Args... args) { first(self.self, args...); },
                                            py::name(name), py::is_method(cls), extra...);
}

}  // namespace rkpy
