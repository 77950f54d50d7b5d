// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/target_opening.h"

#include "common/lower_first.h"

#include <exception>
#include <new>
#include <system_error>

namespace zb {

targetOpening::targetOpening(std::function<Result<targetPtr>()> open) : open_(std::move(open)) {
    auto opening = [this] {
        // Nothing may leave the opening's own thread, which would end the
        // process; each kind of failure keeps its own words.
        try {
            opened_ = open_();
        } catch (const std::bad_alloc&) {
            opened_ = fail("can't open the plugin folder: out of memory");
        } catch (const std::system_error& e) {
            opened_ = fail("can't open the plugin folder: " + lowerFirst(e.code().message()));
        } catch (const std::exception& e) {
            opened_ = fail("can't open the plugin folder: " + lowerFirst(e.what()));
        } catch (...) {
            opened_ = fail("can't open the plugin folder: an unknown error");
        }
        over_ = true;
    };
    try {
        opener_ = std::thread(opening);
    } catch (const std::system_error&) {
        opening();  // no thread to be had: open here
    }
}

targetOpening::~targetOpening() {
    if (opener_.joinable()) opener_.join();
    if (opened_) (*opened_)->close();
}

Result<target*> targetOpening::wait() {
    if (opener_.joinable()) opener_.join();
    if (!opened_) return fail(opened_.error());
    return opened_->get();
}

}  // namespace zb
