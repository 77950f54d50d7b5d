// SPDX-License-Identifier: GPL-3.0-or-later
// An opening runs on a thread of its own, where anything thrown would end
// the process: each kind of failure comes back as an error in its own words.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "device/target_opening.h"

namespace {

struct Case {
    const char* what;
    std::function<void()> thrower;
    std::string want;
};

}  // namespace

TEST(TargetOpening, EachThrownFailureKeepsItsOwnWords) {
    const std::vector<Case> cases = {
        {"allocation", [] { throw std::bad_alloc(); }, "can't open the plugin folder: out of memory"},
        {"system", [] { throw std::system_error(std::make_error_code(std::errc::too_many_files_open)); },
         "can't open the plugin folder: too many open files"},
        {"other", [] { throw std::runtime_error("Resource temporarily unavailable"); },
         "can't open the plugin folder: resource temporarily unavailable"},
        {"not an exception", [] { throw 42; }, "can't open the plugin folder: an unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zb::targetOpening opening([&c]() -> zb::Result<zb::targetPtr> {
            c.thrower();
            return zb::fail("not thrown");
        });
        auto got = opening.wait();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.want);
        EXPECT_TRUE(opening.over());
    }
}
