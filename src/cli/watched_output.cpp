// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/watched_output.h"

namespace zb {

failingBuf::int_type failingBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    // The target's eof is passed on, so the stream above sees the failure as well.
    if (traits_type::eq_int_type(to_.sputc(traits_type::to_char_type(c)), traits_type::eof())) {
        failedOnce();
        return traits_type::eof();
    }
    return c;
}

std::streamsize failingBuf::xsputn(const char* s, std::streamsize n) {
    std::streamsize put = to_.sputn(s, n);
    // A short count means that the target refused the rest.
    if (put < n) failedOnce();
    return put;
}

int failingBuf::sync() {
    if (to_.pubsync() == 0) return 0;
    failedOnce();
    return -1;
}

void failingBuf::failedOnce() {
    if (told_) return;
    // Set before the callback, so a failing write made from within it can't call it again.
    told_ = true;
    if (failed_) failed_();
}

}  // namespace zb
