// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/ssh_target.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "common/debug_log.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "mpc/batch_output.h"
#include "mpc/run_lock.h"
#include "mpc/ssh_run.h"

namespace zb {

void sshTarget::close() {
    expectRun({});
    if (c_) c_->close();
}

Result<std::string> sshTarget::p(const std::string& name) const { return resolveName(base_, name); }

runResult sshTarget::runOn(const std::string& command, std::span<const std::uint8_t> input, bool withInput) {
    if (!c_) return runResult{"", "the connection to the MPC is closed", -1};
    return withInput ? run(*c_, command, input) : run(*c_, command);
}

std::string sshTarget::writeCommand(const std::string& path, std::size_t size) {
    const std::string q = shellQuote(path), tmp = shellQuote(path + ".tmp");
    // A connection that breaks mid-way ends cat's input early but cleanly,
    // so the size is checked before the move: the file is then either the
    // old one or the new one, never a part of the new one.
    return "mkdir -p " + shellQuote(slashDir(path)) + " && { cat > " + tmp + " || { rm -f " + tmp +
           "; exit 1; }; } && { [ \"$(wc -c < " + tmp + ")\" -eq " + std::to_string(size) + " ] || { rm -f " + tmp +
           "; echo \"only part of the file arrived\" >&2; exit 1; }; } && mv -f " + tmp + " " + q;
}

std::string sshTarget::copyCommand(const std::string& from, const std::string& to) {
    // Through a temp file like every write, so a full disk can't leave the
    // destination cut short.
    const std::string tmp = shellQuote(to + ".tmp");
    return "cp -f " + shellQuote(from) + " " + tmp + " && mv -f " + tmp + " " + shellQuote(to) + " || { rm -f " + tmp +
           "; exit 1; }";
}

Result<Bytes> sshTarget::readAtMost(const std::string& name, std::size_t max) {
    auto path = p(name);
    if (!path) return fail(path.error());
    if (!c_) return fail(failedOnMpc("read", name, runResult{"", "the connection to the MPC is closed", -1}));
    auto r = runAtMost(*c_, "cat " + shellQuote(*path), max);
    if (r.tooLong) return fail(tooLarge(name, max));
    if (r.status != 0) return fail(failedOnMpc("read", name, r));
    return Bytes(r.out.begin(), r.out.end());
}

namespace {

Result<Bytes> bytesRead(const std::string& name, Bytes bytes, std::size_t max) {
    if (bytes.size() > max) return fail(tooLarge(name, max));
    return bytes;
}

}  // namespace

std::vector<Result<Bytes>> sshTarget::readAll(std::span<const std::string> names, std::size_t max) {
    std::vector<std::optional<Result<Bytes>>> got(names.size());
    std::vector<std::string> paths;
    for (const auto& n : names)
        if (auto path = p(n); path && path->find('\n') == std::string::npos) paths.push_back(*path);
    const auto expected = std::exchange(expected_, {});
    bool asked = false;
    if (c_ && paths.size() == names.size() && !names.empty() && !expected.empty()) {
        // The run expected next starts here, the reads in its first command.
        readAhead ahead{paths, max};
        started_.reset();
        auto run = std::make_unique<sshRun>(c_.get(), base_, [this](std::string n) { noteFound(std::move(n)); },
                                            expected, false, records_ ? &*records_ : nullptr, &absent_, &ahead);
        if (ahead.whole)
            for (std::size_t k = 0; k < names.size(); ++k)
                if (ahead.got[k]) got[k] = bytesRead(names[k], std::move(*ahead.got[k]), max);
        asked = ahead.whole;
        // A run that could not take the MPC keeps its error for the run's
        // start; one whose reads did not add up gives the MPC back.
        if (ahead.whole || !ahead.took) {
            started_ = std::move(run);
            startedFor_ = expected;
        }
    }
    if (!asked && c_ && paths.size() == names.size() && names.size() > 1) {
        std::size_t most = 64;
        for (const auto& path : paths) most += path.size() + 32 + max + 1;
        auto r = runAtMost(*c_, filesCommand(paths), most);
        // Trusted only whole, with nothing after the bytes.
        if (const auto f = filesOf(r.out, paths); r.status == 0 && f.whole && f.used == r.out.size())
            for (std::size_t k = 0; k < names.size(); ++k)
                if (f.files[k]) got[k] = bytesRead(names[k], Bytes(f.files[k]->begin(), f.files[k]->end()), max);
    }
    // The rest alone, for read's own answer.
    std::vector<Result<Bytes>> all;
    for (std::size_t k = 0; k < names.size(); ++k) all.push_back(got[k] ? std::move(*got[k]) : read(names[k], max));
    return all;
}

Status sshTarget::reaches(const std::string& name) const {
    auto path = p(name);
    if (!path) return fail(path.error());
    const std::string base = cleanSlashPath(base_);
    if (*path == base || *path == slashDir(base)) return fail(zb::quoted(name) + " names a folder, not a file");
    return {};
}

std::string sshTarget::pluginsFolder() const { return pluginsFolderOf(base_); }

Status sshTarget::apply(std::span<const change> changes) {
    std::vector<std::string> writes;
    for (const auto& c : changes)
        if (!c.remove) writes.push_back(c.name);
    // Removals only, of files the run just before found missing and left
    // so (the plugin's older files, after a write): no command at all.
    // What that run found holds for this one apply.
    const std::set<std::string> absent = std::exchange(absent_, {});
    if (writes.empty() && std::all_of(changes.begin(), changes.end(), [&](const change& c) {
            auto path = p(c.name);
            return path && absent.contains(*path);
        }))
        return {};
    sshRun r(c_.get(), base_, [this](std::string n) { noteFound(std::move(n)); }, writes, true,
             records_ ? &*records_ : nullptr, &absent_);
    for (const auto& c : changes)
        if (auto st = r.add(c); !st) return st;
    return r.finish();
}

void sshTarget::expectRun(std::span<const std::string> writes) {
    expected_.assign(writes.begin(), writes.end());
    if (writes.empty()) {
        // Ending it gives the MPC back.
        started_.reset();
        startedFor_.clear();
    }
}

std::unique_ptr<changeRun> sshTarget::startRun(std::span<const std::string> writes) {
    auto started = std::exchange(started_, nullptr);
    if (started && std::equal(writes.begin(), writes.end(), startedFor_.begin(), startedFor_.end())) return started;
    // Another run: the one started ahead gives the MPC back first.
    started.reset();
    return std::make_unique<sshRun>(c_.get(), base_, [this](std::string n) { noteFound(std::move(n)); }, writes, false,
                                    records_ ? &*records_ : nullptr, &absent_);
}

void sshTarget::keepRecordsIn(const std::filesystem::path& folder) {
    // Another MPC at this address tells itself apart by its files' marks.
    if (c_) records_.emplace(folder, "ssh\n" + c_->address() + "\n" + cleanSlashPath(base_));
}

std::string sshTarget::takeNote() {
    if (!note_.empty()) return std::exchange(note_, {});
    if (looked_ || !c_ || !c_->isOpen()) return {};
    looked_ = true;
    // A look that fails tells nothing; the read's own commands say why.
    auto n = lookForCutMoves(*c_, pluginsFolder());
    return n ? *n : std::string();
}

void sshTarget::noteFound(std::string note) {
    looked_ = true;
    if (note.empty()) return;
    if (tell_) tell_(note);
    else note_ = std::move(note);
}

Status sshTarget::write(const std::string& name, const Bytes& content) {
    absent_.clear();
    auto path = p(name);
    if (!path) return fail(path.error());
    auto r = runOn(writeCommand(*path, content.size()), content, true);
    if (r.status != 0) return fail(failedOnMpc("write", name, r));
    if (debugging()) debugLine(fmt::format("wrote {} on {} ({} bytes)", *path, c_->address(), content.size()));
    return {};
}

Status sshTarget::remove(const std::string& name) {
    absent_.clear();
    auto path = p(name);
    if (!path) return fail(path.error());
    auto r = runOn("rm -f " + shellQuote(*path));
    if (r.status != 0) return fail(failedOnMpc("remove", name, r));
    if (debugging()) debugLine(fmt::format("removed {} on {}", *path, c_->address()));
    return {};
}

Status sshTarget::copyFile(const std::string& from, const std::string& to) {
    absent_.clear();
    auto src = p(from);
    if (!src) return fail(src.error());
    auto dst = p(to);
    if (!dst) return fail(dst.error());
    auto r = runOn(copyCommand(*src, *dst));
    if (r.status != 0) return fail(failedOnMpc("copy", from, r));
    if (debugging()) debugLine(fmt::format("wrote {} on {} (a copy of {})", *dst, c_->address(), *src));
    return {};
}

}  // namespace zb
