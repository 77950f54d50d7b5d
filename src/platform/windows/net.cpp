// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

// The SDK's value (ws2ipdef.h); mingw-w64's headers lack the name.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace zb {

void keepConnectionAlive(std::intptr_t socket) {
    SOCKET s = static_cast<SOCKET>(socket);
    tcp_keepalive ka{};
    ka.onoff = 1;
    ka.keepalivetime = 10000;
    ka.keepaliveinterval = 5000;
    DWORD got = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr);
    // Unacknowledged writes give up after this many seconds.
    DWORD maxRt = 30;
    ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRt), sizeof maxRt);
}

// Windows has no per-socket switch for one prompt acknowledgement.
void acknowledgeNow(std::intptr_t socket) { (void)socket; }

bool waitReadable(std::intptr_t socket, int ms) {
    WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms) > 0;
}

}  // namespace zb
