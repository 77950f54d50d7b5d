// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/channel_flow.h"

#include <algorithm>

#include "mpc/libssh.h"
#include "platform/net.h"

namespace zb {

namespace {

const libsshFunctions& api() { return **libssh(); }

// How long input is held back for a window that doesn't grow before the
// MPC is taken for one that grows it only when more waits.
constexpr auto holdAtMost = std::chrono::milliseconds(50);

}  // namespace

channelOpened openChannelPromptly(ssh_session s, ssh_channel ch, std::chrono::milliseconds limit) {
    const auto fd = static_cast<std::intptr_t>(api().ssh_get_fd(s));
    api().ssh_set_blocking(s, 0);
    auto lastByte = std::chrono::steady_clock::now();
    int rc;
    while ((rc = api().ssh_channel_open_session(ch)) == SSH_AGAIN) {
        if (waitReadable(fd, 100)) {
            // Repeated: the system returns to delaying after each reply.
            acknowledgeNow(fd);
            lastByte = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastByte > limit) {
            break;
        }
    }
    api().ssh_set_blocking(s, 1);
    if (rc == SSH_OK) return channelOpened::yes;
    return rc == SSH_AGAIN ? channelOpened::timedOut : channelOpened::failed;
}

std::size_t sendPacing::allowed(ssh_channel ch, std::size_t want) {
    const std::uint32_t window = api().ssh_channel_window_size(ch);
    widest_ = std::max(widest_, window);
    const std::uint32_t waiting = widest_ - window;
    if (off_ || widest_ <= ahead || waiting < ahead) {
        heldSince_ = {};
        return off_ || widest_ <= ahead ? want : std::min<std::size_t>(want, ahead - waiting);
    }
    const auto now = std::chrono::steady_clock::now();
    if (heldSince_ == std::chrono::steady_clock::time_point{}) {
        heldSince_ = now;
    } else if (now - heldSince_ > holdAtMost) {
        off_ = true;
        return want;
    }
    return 0;
}

bool sendPacing::wait(ssh_session s, ssh_channel ch, int ms) {
    if (!waitReadable(static_cast<std::intptr_t>(api().ssh_get_fd(s)), ms)) return true;
    return api().ssh_channel_poll(ch, 0) != SSH_ERROR;
}

}  // namespace zb
