// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a command's channel is opened and fed, shaped by what the MPC's sshd
// (OpenSSH) does with them.
#include <chrono>
#include <cstddef>
#include <cstdint>

struct ssh_session_struct;
struct ssh_channel_struct;

namespace zb {

enum class channelOpened { yes, failed, timedOut };

// Opens a session channel as libssh's blocking call would, acknowledging at
// once whatever arrives meanwhile: right after the login sshd sends its host
// keys, then holds the channel's confirmation back until they are
// acknowledged, which a delayed acknowledgement put off by 40 ms. failed:
// libssh's error tells why; timedOut: nothing came for limit.
channelOpened openChannelPromptly(ssh_session_struct* s, ssh_channel_struct* ch, std::chrono::milliseconds limit);

// Keeps a command's input from running far ahead of the command. sshd
// buffers whatever arrives before the command reads it, up to the whole
// window it grants (2 MB), and grows that buffer by copying it whole, packet
// by packet: the simulated MPC spent six times the time on a 3.4 MB stream
// sent as fast as the window allows as on one held to 512 KB ahead.
class sendPacing {
public:
    static constexpr std::uint32_t ahead = 512 * 1024;

    // How many of want bytes may be written now; 0: wait first.
    std::size_t allowed(ssh_channel_struct* ch, std::size_t want);
    // Waits up to ms for something from the MPC (the window's growth) and
    // takes it in; false when the connection broke.
    bool wait(ssh_session_struct* s, ssh_channel_struct* ch, int ms);

private:
    // The widest window seen: what the MPC grants in all.
    std::uint32_t widest_ = 0;
    // An sshd that grows the window only once more than `ahead` waits
    // would never do so: then the input goes as the window allows.
    bool off_ = false;
    std::chrono::steady_clock::time_point heldSince_{};
};

}  // namespace zb
