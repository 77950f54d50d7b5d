#include "device/target_opening.h"

#include <system_error>

namespace zb {

targetOpening::targetOpening(std::function<Result<targetPtr>()> open) : open_(std::move(open)) {
    try {
        opener_ = std::thread([this] {
            opened_ = open_();
            over_ = true;
        });
    } catch (const std::system_error&) {
        opened_ = open_();  // no thread to be had: open here
        over_ = true;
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
