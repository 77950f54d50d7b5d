#include "device/target_opening.h"

#include <exception>
#include <system_error>

namespace zb {

targetOpening::targetOpening(std::function<Result<targetPtr>()> open) : open_(std::move(open)) {
    auto opening = [this] {
        // Only allocation can throw here; on a thread of its own it would
        // end the process.
        try {
            opened_ = open_();
        } catch (const std::exception&) {
            opened_ = fail("can't open the plugin folder: out of memory");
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
