// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <utility>

namespace zb {

// Runs f when the scope ends, whichever way it ends. Objects declared after
// it are gone by then.
template <class F>
class onExit {
public:
    explicit onExit(F f) : f_(std::move(f)) {}
    ~onExit() { f_(); }
    onExit(const onExit&) = delete;
    onExit& operator=(const onExit&) = delete;

private:
    F f_;
};

}  // namespace zb
