// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace zb {

void keepConnectionAlive(std::intptr_t socket) {
    int fd = static_cast<int>(socket);
    int on = 1, idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#ifdef TCP_USER_TIMEOUT
    // Keepalive only probes an idle link; unacknowledged writes need this.
    unsigned int userTimeout = 30000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#endif
}

void acknowledgeNow(std::intptr_t socket) {
#ifdef TCP_QUICKACK
    // Leaves delayed-acknowledgement mode, sending an acknowledgement due;
    // the system may enter that mode again later, so callers repeat it.
    int on = 1;
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)socket;
#endif
}

bool waitReadable(std::intptr_t socket, int ms) {
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace zb
