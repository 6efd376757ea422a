#pragma once
// What the shared library exports. It is built with hidden visibility, so
// that only its API is seen from outside: everything each public header
// declares between QORV_API_BEGIN and QORV_API_END (around its namespace),
// with the type information and virtual tables of its classes, and what of
// the private layer a public inline function calls, marked QORV_API. Inside
// an exported class, QORV_HIDDEN keeps a member that no inline code calls
// inside the library. The linker then drops every name outside the namespace
// qorv (cmake/qorvbase.map).
// A pragma rather than an attribute on the namespace, which some compilers
// apply to classes only.

#define QORV_API __attribute__((visibility("default")))
#define QORV_HIDDEN __attribute__((visibility("hidden")))
#define QORV_API_BEGIN _Pragma("GCC visibility push(default)")
#define QORV_API_END _Pragma("GCC visibility pop")
