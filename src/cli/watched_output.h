// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's standard output, watched: a write that fails (the reader of
// a pipe went away, a full disk) calls back once, and the console treats it
// as an interrupt, so the run stops at its next safe point instead of being
// killed between two files. Used on the console's thread only.
#include <functional>
#include <streambuf>

namespace zb {

// The status a run stopped by a failed standard output ends with: 128 +
// this, the number of SIGPIPE, as if the closed pipe had been a signal.
constexpr int closedOutputSignal = 13;

// Passes everything on to another stream buffer unbuffered, and calls
// failed the first time a write or flush there fails.
class failingBuf : public std::streambuf {
public:
    failingBuf(std::streambuf& to, std::function<void()> failed) : to_(to), failed_(std::move(failed)) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void failedOnce();

    std::streambuf& to_;
    std::function<void()> failed_;
    bool told_ = false;
};

}  // namespace zb
