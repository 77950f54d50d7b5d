// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/target.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/quote.h"

namespace zb {

namespace {

// Supplies what targets share: the too-large refusal, the fetching of a change's bytes, and plain
// versions of readAll, apply and startRun built on single reads, writes and removals. A run
// started here passes each change straight to apply, which skips files that already match.
constexpr std::string_view tooLargeWords = " bytes, more than such a file holds";

}  // namespace

Error tooLarge(const std::string& name, std::size_t max) {
    return Error{"can't read " + name + ": it is larger than " + std::to_string(max) + std::string(tooLargeWords)};
}

// Recognises the refusal by the words tooLarge puts in, so both must keep using the one constant.
bool isTooLarge(const Error& e) { return e.message.find(tooLargeWords) != std::string::npos; }

Result<const Bytes*> contentOf(const change& c, Bytes& held) {
    if (!c.load) return &c.content;
    auto got = c.load();
    if (!got) return fail("can't write " + c.name + ": " + got.error().message);
    // Catches a loader whose source no longer has the size recorded in the change.
    if (got->size() != c.size)
        return fail(fmt::format("can't write {}: its bytes came out {} long, not {}", c.name, got->size(), c.size));
    // The returned pointer leads into held, so held must outlive its use.
    held = std::move(*got);
    return &held;
}

std::vector<Result<Bytes>> target::readAll(std::span<const std::string> names, std::size_t max) {
    std::vector<Result<Bytes>> out;
    for (const auto& n : names) out.push_back(read(n, max));
    return out;
}

Status target::apply(std::span<const change> changes) {
    for (const auto& c : changes) {
        if (c.remove) {
            if (auto st = remove(c.name); !st) return st;
            continue;
        }
        Bytes held;
        auto bytes = contentOf(c, held);
        if (!bytes) return fail(bytes.error());
        const Bytes& content = **bytes;
        // Reading one byte more than the new content tells a longer file apart.
        if (auto old = readAtMost(c.name, content.size()); old && *old == content) continue;
        if (auto st = write(c.name, content); !st) return st;
    }
    return {};
}

namespace {

// Carries each change out as it comes.
class runAtOnce : public changeRun {
public:
    explicit runAtOnce(target& t) : t_(t) {}
    // An empty broken_ status means success so far; the first error stays and is returned by later
    // calls and by finish.
    Status add(change c) override {
        // Nothing more after a failure.
        if (broken_.has_value()) broken_ = t_.apply(std::span<const change>(&c, 1));
        return broken_;
    }
    Status finish() override { return broken_; }

private:
    target& t_;
    Status broken_;
};

}  // namespace

// The announced names are not needed, as nothing is looked at ahead.
std::unique_ptr<changeRun> target::startRun(std::span<const std::string>) { return std::make_unique<runAtOnce>(*this); }

}  // namespace zb
