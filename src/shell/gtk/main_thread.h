// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one hop onto GTK's main thread. Everything that touches GTK or the
// web view from a worker goes through onMainThread; tasks run in the order
// they were posted, on the next turn of the main loop (never inline, even
// on the main thread, and not before the loop runs).
#include <functional>

namespace zb {

void onMainThread(std::function<void()> task);

}  // namespace zb
