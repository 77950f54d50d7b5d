// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace zb {

void onMainThread(std::function<void()> task) {
    // Idle sources of one priority run in the order they were added.
    // g_main_context_invoke would run the task inline on the main thread,
    // which reorders it against tasks already waiting.
    auto* held = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace zb
