#include "device/target.h"

#include <algorithm>

#include "common/quote.h"

namespace zb {

namespace {

constexpr std::string_view tooLargeWords = " bytes, more than such a file holds";

}  // namespace

Error tooLarge(const std::string& name, std::size_t max) {
    return Error{"can't read " + name + ": it is larger than " + std::to_string(max) + std::string(tooLargeWords)};
}

bool isTooLarge(const Error& e) { return e.message.find(tooLargeWords) != std::string::npos; }

Status target::apply(std::span<const change> changes) {
    for (const auto& c : changes) {
        if (c.remove) {
            if (auto st = remove(c.name); !st) return st;
            continue;
        }
        // Reading one byte more than the new content tells a longer file apart.
        if (auto old = readAtMost(c.name, c.content.size()); old && *old == c.content) continue;
        if (auto st = write(c.name, c.content); !st) return st;
    }
    return {};
}

}  // namespace zb
