// SPDX-License-Identifier: GPL-3.0-or-later
// Where stop notices go: the same on every OS, so kept out of the signal
// handling that differs.
#include <functional>
#include <mutex>

#include "platform/interrupt.h"

namespace zb {

namespace {

std::mutex noticeMu;
std::function<void(const stopNotice&)> noticeTo;

}  // namespace

void onStopNotice(std::function<void(const stopNotice&)> show) {
    std::lock_guard lock(noticeMu);
    noticeTo = std::move(show);
}

void tellStop(const stopNotice& n) {
    std::function<void(const stopNotice&)> show;
    {
        std::lock_guard lock(noticeMu);
        show = noticeTo;
    }
    if (show) show(n);
}

}  // namespace zb
