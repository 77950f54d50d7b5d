// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GET over HTTP(S) with libcurl: the User-Agent the download page expects,
// redirects (at most 10), certificate checks, one total time-out per request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/result.h"

namespace zb {

struct httpClient {
    // Covers connecting, redirects, the headers and the whole body.
    std::chrono::milliseconds timeout;
};

// 15 s for pages, 30 min for a release zip.
httpClient pageClient();
httpClient downloadClient();

// The final response's status line and announced length, handed over once
// the headers are in and before any of the body.
struct httpHead {
    long status = 0;
    std::int64_t length = -1;  // -1 when not announced
};

// What reads a response: `head` decides whether the body is read at all
// (false closes the response); `body` gets the body in pieces and may stop
// the transfer by returning an error.
struct httpReader {
    std::function<bool(const httpHead&)> head;
    std::function<Status(std::span<const std::uint8_t>)> body;
};

struct httpOutcome {
    httpHead head;
    // The error that cut the body short (the reader's own or the network's).
    Status bodyRead;
};

// The error is a transport error: no response came (bad address, no
// connection, refused certificate, time-out before the headers).
Result<httpOutcome> get(const httpClient& client, const std::string& url, const httpReader& reader);

}  // namespace zb
