// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The functions a module uses from a system library that is opened on first
// use (see platform/system_library.h), gathered in one record of pointers
// with the functions' own names and types. A module lists its functions
// once:
//
//   #define ZB_LIBFOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct libfooFunctions { ZB_LIBFOO_FUNCTIONS(ZB_LAZY_MEMBER) };
//
// and loads the record once for the process with `loadLazyLibrary`, whose
// function-local static makes the first use thread-safe and every later
// one free. The record is never changed after it is filled.
#include <string>

#include "common/result.h"
#include "platform/system_library.h"

#define ZB_LAZY_MEMBER(f) decltype(&::f) f = nullptr;
#define ZB_LAZY_FIND(f)                                                                                       \
    if (!(functions.f = reinterpret_cast<decltype(&::f)>(::zb::findInLibrary(library, #f))))                  \
        return ::zb::fail(std::string(soname) + " has no " #f);

// Defines `Result<const Record*> name()` that opens `soname` and fills
// `Record` with the functions of `list`. A failure starts with `cannot`,
// which says what can't be done without the library ("cannot use SSH"),
// then gives the reason; it is the same on every call.
#define ZB_LAZY_LIBRARY(name, Record, list, soname_, cannot)                                                  \
    ::zb::Result<const Record*> name() {                                                                      \
        static const ::zb::Result<const Record*> loaded = []() -> ::zb::Result<const Record*> {               \
            static Record functions;                                                                          \
            const char* soname = soname_;                                                                     \
            auto opened = ::zb::openSystemLibrary(soname);                                                    \
            if (!opened) return ::zb::fail(cannot ": " + opened.error().message);                             \
            [[maybe_unused]] void* library = *opened;                                                         \
            auto filled = [&]() -> ::zb::Status {                                                             \
                list(ZB_LAZY_FIND)                                                                            \
                return {};                                                                                    \
            }();                                                                                              \
            if (!filled) return ::zb::fail(cannot ": " + filled.error().message);                             \
            return &functions;                                                                                \
        }();                                                                                                  \
        return loaded;                                                                                        \
    }
