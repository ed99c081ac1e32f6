// Test support: an embedded interpreter that has _kestrin built in.
//
// The test binary's main starts the interpreter once; every test shares one namespace in which
// `k` is the _kestrin module and `datetime`, `math` and `sys` are imported. Failures of the helpers
// come back as gtest failures carrying the Python exception's text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kestrin/python/py_ref.hpp"

namespace kestrin::python::testing {

// Binds `name` to `object` in the shared namespace.
void bind(const char* name, PyObject* object);

// Evaluates an expression in the shared namespace; a null PyRef when it raised (the exception is
// then left set, see take_error).
PyRef evaluate(const char* expression);

// Runs statements in the shared namespace; false when they raised (exception left set).
bool run(const char* statements);

// The pending exception as "TypeName: message", cleared; "" when none is pending.
std::string take_error();

// Whether the expression is true in the shared namespace, with the failure's text otherwise.
::testing::AssertionResult holds(const char* expression);

}  // namespace kestrin::python::testing
