#include "mpc/ssh_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "common/crypto.h"
#include "device/resolve.h"
#include "mpc/ssh_target.h"

namespace zb {

namespace {

std::string trimmed(std::string_view s) {
    auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A path as a command word that no command takes for an option.
std::string plain(const std::string& path) { return path.starts_with('/') ? path : "./" + path; }
std::string arg(const std::string& path) { return shellQuote(plain(path)); }

std::string lastPart(const std::string& path) {
    auto i = path.rfind('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

std::string hexDigest(const Bytes& b) {
    auto d = sha256(b.data(), b.size());
    return hexLower(d.data(), d.size());
}

bool isHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// sha256sum's lines ("digest", two blanks, the path as given) for the paths
// asked, in their order; a missing or unreadable file has no line. Walking
// the known paths keeps names with blanks or line feeds intact.
std::vector<std::string> digestsOf(const std::string& out, const std::vector<std::string>& asked) {
    std::vector<std::string> found(asked.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::string& p = asked[i];
        if (out.size() - at < 64 + 2 + p.size() + 1) continue;
        if (out.compare(at + 64, 2, "  ") != 0 || out.compare(at + 66, p.size(), p) != 0 ||
            out[at + 66 + p.size()] != '\n' || !isHex(std::string_view(out).substr(at, 64)))
            continue;
        found[i] = out.substr(at, 64);
        at += 67 + p.size();
    }
    return found;
}

const runResult closedLink{"", "the connection to the MPC is closed", -1};

// Side-by-side sha256sum processes of the digests taken ahead.
constexpr std::size_t hashParts = 4;

// A run starts sending once this much waits; a smaller one goes whole.
constexpr std::size_t sendFrom = std::size_t(1) << 20;

}  // namespace

Error failedOnMpc(const char* what, const std::string& name, const runResult& r) {
    return Error{std::string("can't ") + what + " " + name + " on the MPC: " + trimmed(r.err)};
}

sshRun::sshRun(sshClient* c, const sshTarget& t, std::span<const std::string> writes, bool keepOrder)
    : c_(c), t_(t), keepOrder_(keepOrder) {
    std::vector<std::string> asked;
    for (const auto& name : writes)
        if (auto path = t_.p(name)) asked.push_back(*path);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    if (asked.empty()) return;
    if (!c_) {
        broken_ = failedOnMpc("write", writes.front(), closedLink);
        return;
    }
    // Parts hashed side by side, on the MPC's several cores, the files dealt
    // out in turn so the large WAV files spread over them. Each part's lines
    // come out whole and in turn: cat passes on those of the parts after it
    // once its own are out.
    std::vector<std::vector<std::string>> parts(std::min(hashParts, asked.size()));
    for (std::size_t i = 0; i < asked.size(); ++i) parts[i % parts.size()].push_back(asked[i]);
    std::string cmd;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        std::string one = "sha256sum";
        for (const auto& a : *part) one += " " + arg(a);
        // Missing files make the status 1 and say so on standard error.
        one += " 2>/dev/null";
        cmd = cmd.empty() ? one : "{ " + cmd + "; } | { " + one + "; cat; }";
    }
    asked.clear();
    for (const auto& part : parts) asked.insert(asked.end(), part.begin(), part.end());
    auto r = run(*c_, cmd);
    if (r.status < 0) {
        broken_ = failedOnMpc("write", writes.front(), r);
        return;
    }
    std::vector<std::string> plains;
    for (const auto& a : asked) plains.push_back(plain(a));
    auto found = digestsOf(r.out, plains);
    for (std::size_t i = 0; i < asked.size(); ++i)
        if (!found[i].empty()) have_[asked[i]] = found[i];
}

sshRun::~sshRun() {
    if (sender_.joinable()) {
        // The zip ends unfinished, so unzip fails and the MPC drops the staging folder.
        zip_->abandon();
        sender_.join();
    }
}

Status sshRun::stop(Error e) {
    broken_ = e;
    return fail(std::move(e));
}

std::string sshRun::unpackCommand() const {
    const std::string S = t_.staging(), qS = shellQuote(S), x = shellQuote(S + "/x");
    // unzip takes the zip as it arrives and fails on one cut short, at any
    // point: each staged file is then whole, or nothing is moved. It names
    // each file before writing it, which tells which one a full disk hit.
    return "rm -rf " + qS + " && mkdir -p " + x + " || exit 1; unzip -o - -d " + x + " || { rm -rf " + qS +
           "; exit 1; }";
}

runResult sshRun::send(const std::string& command) {
    if (!c_) return closedLink;
    inputSource src = [this](std::span<std::uint8_t> buf) -> Result<std::size_t> {
        std::size_t n = zip_->read(buf);
        if (n == 0 && zip_->abandoned()) return fail(Error{"the write was stopped"});
        return n;
    };
    return run(*c_, command, src);
}

void sshRun::startSending() {
    sending_ = true;
    sender_ = std::thread([this] {
        unpacked_ = send(unpackCommand());
        // A sender that is gone must not keep add waiting.
        zip_->abandon();
    });
}

Status sshRun::add(change c) {
    if (broken_) return fail(*broken_);
    auto path = t_.p(c.name);
    if (!path) return stop(path.error());
    std::erase_if(items_, [&](const item& it) { return it.path == *path; });
    if (c.remove) {
        items_.push_back({true, std::move(c.name), *path, {}, {}, phase_});
        return {};
    }
    if (auto h = have_.find(*path); h != have_.end() && h->second == hexDigest(c.content)) return {};

    if (!c.copyOf.empty()) {
        // Copied from the staged file of that name, when it was sent.
        auto from = t_.p(c.copyOf);
        auto src = std::find_if(items_.begin(), items_.end(), [&](const item& it) {
            return from && it.path == *from && !it.remove && it.copyFrom.empty();
        });
        if (src != items_.end()) {
            std::string from = src->staged;
            items_.push_back({false, std::move(c.name), *path, stagedName(*path), std::move(from), phase_});
            return {};
        }
    }

    item it{false, std::move(c.name), *path, stagedName(*path), {}, phase_};
    if (!zip_) zip_ = std::make_unique<storedZip>();
    // A run that stays small goes in one command at its finish.
    if (!sending_ && waiting_ + c.content.size() > sendFrom) startSending();
    if (!sending_) waiting_ += c.content.size();
    if (!zip_->add(it.staged, std::move(c.content))) {
        sender_.join();
        return stop(sendError(unpacked_));
    }
    sent_.push_back(it);
    items_.push_back(std::move(it));
    return {};
}

std::string sshRun::stagedName(const std::string& path) {
    auto d = dirs_.try_emplace(slashDir(path), dirs_.size()).first;
    // A file staged again in one run (a later change of it) goes to a folder
    // of its own, so a copy taken from the first stays what it was.
    std::string name = std::to_string(d->second) + "/" + lastPart(path);
    if (int n = taken_[name]++; n > 0) name = std::to_string(d->second) + "." + std::to_string(n) + "/" + lastPart(path);
    return name;
}

Error sshRun::sendError(const runResult& r) const {
    // The file unzip named last is the one it was writing.
    std::string last;
    for (std::size_t at = 0; at < r.out.size();) {
        std::size_t nl = std::min(r.out.find('\n', at), r.out.size());
        std::string_view line = std::string_view(r.out).substr(at, nl - at);
        if (line.starts_with("  inflating: ")) last = line.substr(13);
        at = nl + 1;
    }
    const item* culprit = nullptr;
    for (const auto& s : sent_)
        if (s.staged == last) culprit = &s;
    // Otherwise the first file that did not go out whole.
    if (!culprit && !sent_.empty()) culprit = &sent_[std::min(zip_->readWhole(), sent_.size() - 1)];
    return failedOnMpc("write", culprit ? culprit->name : std::string("the files"), r);
}

std::vector<std::vector<std::size_t>> sshRun::groups() const {
    std::vector<std::vector<std::size_t>> out;
    // items_ runs in the order of the barriers, so grouping keeps them.
    std::vector<std::tuple<int, bool, std::string>> keys;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        std::tuple<int, bool, std::string> key{items_[i].phase, items_[i].remove, slashDir(items_[i].path)};
        if (keepOrder_) {
            // Runs of one kind in one folder, in order.
            if (keys.empty() || keys.back() != key) {
                keys.push_back(key);
                out.emplace_back();
            }
            out.back().push_back(i);
        } else {
            auto k = std::find(keys.begin(), keys.end(), key);
            if (k == keys.end()) {
                keys.push_back(key);
                out.emplace_back();
                k = keys.end() - 1;
            }
            out[std::size_t(k - keys.begin())].push_back(i);
        }
    }
    return out;
}

// Groups of changes of one kind in one folder, each one mv or rm; markers
// on standard output tell how far the MPC got: "." after each group.
std::string sshRun::script() const {
    const std::string S = t_.staging(), qS = shellQuote(S);
    const bool sending = zip_ != nullptr;
    const std::string bail = sending ? " || { rm -rf " + qS + "; exit 1; }; " : " || exit 1; ";
    std::string out;
    std::vector<std::string> dirs;
    for (const auto& it : items_)
        if (!it.remove && std::find(dirs.begin(), dirs.end(), slashDir(it.path)) == dirs.end())
            dirs.push_back(slashDir(it.path));
    // Folders in staging that only copies go to.
    for (const auto& it : items_)
        if (!it.copyFrom.empty()) {
            std::string d = S + "/x/" + slashDir(it.staged);
            if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
        }
    if (!dirs.empty()) {
        out += "mkdir -p";
        for (const auto& d : dirs) out += " " + arg(d);
        out += bail;
    }
    // Copies before any move, while their sources are all still staged: one
    // cp per staging folder for those that keep their name. "copy N" tells
    // which one failed, or the first of a cp's.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> copies;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const item& it = items_[i];
        if (it.copyFrom.empty()) continue;
        std::string to = lastPart(it.copyFrom) == lastPart(it.staged) ? slashDir(it.staged) + "/" : it.staged;
        auto c = std::find_if(copies.begin(), copies.end(), [&](const auto& g) { return g.first == to; });
        if (c == copies.end() || to.back() != '/') copies.push_back({to, {i}});
        else c->second.push_back(i);
    }
    for (const auto& [to, is] : copies) {
        out += "cp -f";
        for (std::size_t i : is) out += " " + shellQuote(S + "/x/" + items_[i].copyFrom);
        out += " " + shellQuote(S + "/x/" + to) + " || { echo 'copy " + std::to_string(is.front()) + "'; rm -rf " + qS +
               "; exit 1; }; ";
    }
    for (const auto& gr : groups()) {
        const item& first = items_[gr.front()];
        if (first.remove) {
            out += "rm -f";
            for (std::size_t i : gr) out += " " + arg(items_[i].path);
            out += bail;
        } else {
            std::vector<std::string> froms;
            out += "mv -f";
            for (std::size_t i : gr) {
                out += " " + shellQuote(S + "/x/" + items_[i].staged);
                std::string from = S + "/x/" + slashDir(items_[i].staged);
                if (std::find(froms.begin(), froms.end(), from) == froms.end()) froms.push_back(from);
            }
            // mv goes on past a file it can't move: what is left failed.
            out += " " + arg(slashDir(first.path) + "/") + " || { for f in";
            for (const auto& f : froms) out += " " + shellQuote(f) + "/*";
            out += "; do [ -e \"$f\" ] && echo \"left ${f##*/}\"; done; rm -rf " + qS + "; exit 1; }; ";
        }
        out += "echo .; ";
    }
    out += sending ? "rm -rf " + qS : "true";
    return out;
}

Error sshRun::moveError(const runResult& r) const {
    std::size_t done = 0;
    for (std::size_t at = 0; at < r.out.size();) {
        std::size_t nl = std::min(r.out.find('\n', at), r.out.size());
        done += std::string_view(r.out).substr(at, nl - at) == ".";
        at = nl + 1;
    }
    const std::string lines = "\n" + r.out;
    if (auto at = lines.find("\ncopy "); at != std::string::npos) {
        std::size_t i = std::strtoul(lines.c_str() + at + 6, nullptr, 10);
        if (i < items_.size()) return failedOnMpc("write", items_[i].name, r);
    }
    const auto gs = groups();
    if (gs.empty()) return failedOnMpc("write", "the files", r);
    const auto& gr = gs[std::min(done, gs.size() - 1)];
    const item* culprit = &items_[gr.front()];
    for (std::size_t i : gr)
        if (lines.find("\nleft " + lastPart(items_[i].path) + "\n") != std::string::npos) {
            culprit = &items_[i];
            break;
        }
    return failedOnMpc(culprit->remove ? "remove" : "write", culprit->name, r);
}

Status sshRun::finish() {
    if (broken_) return fail(*broken_);
    if (zip_) zip_->close();
    if (sending_) {
        sender_.join();
        if (unpacked_.status != 0) return stop(sendError(unpacked_));
    }
    if (items_.empty() && !zip_) return {};
    runResult r;
    if (zip_ && !sending_) {
        // "u" once the files are unpacked.
        r = send(unpackCommand() + "; echo u; " + script());
        if (r.status != 0 && ("\n" + r.out).find("\nu\n") == std::string::npos) return stop(sendError(r));
    } else {
        r = c_ ? run(*c_, script()) : closedLink;
    }
    if (r.status != 0) return stop(moveError(r));
    // A second finish has nothing left to do.
    items_.clear();
    sent_.clear();
    dirs_.clear();
    taken_.clear();
    zip_.reset();
    sending_ = false;
    waiting_ = 0;
    phase_ = 0;
    return {};
}

}  // namespace zb
