// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/ssh_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "common/crypto.h"
#include "common/debug_log.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "mpc/batch_output.h"
#include "mpc/mpc_records.h"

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

const runResult closedLink{"", "the connection to the MPC is closed", -1};

// Side-by-side sha256sum processes of the digests taken ahead.
constexpr std::size_t hashParts = 4;

// unzip's one line per file, with the move script's few after it: far more
// than the plugin's thousand-odd files can take.
constexpr std::size_t maxUnpackOutput = std::size_t(16) << 20;

// The moves' script, the zip's last file: staged names all have a folder.
constexpr const char* movesEntry = "m";

// The longest path the MPC's Linux gives, pwd's among them.
constexpr std::size_t pathMax = 4096;

// A run starts sending once this much waits; a smaller one goes whole.
constexpr std::size_t sendFrom = std::size_t(1) << 20;

}  // namespace

Error failedOnMpc(const char* what, const std::string& name, const runResult& r) {
    std::string why = trimmed(r.err);
    if (why.empty()) why = "the MPC gave no reason (status " + std::to_string(r.status) + ")";
    return Error{std::string("can't ") + what + " " + name + " on the MPC: " + why};
}

std::string pluginsFolderOf(const std::string& base) { return slashDir(cleanSlashPath(base)); }

sshRun::sshRun(sshClient* c, std::string base, std::function<void(std::string)> noteFound,
               std::span<const std::string> writes, bool keepOrder, mpcRecords* records,
               std::set<std::string>* absent, readAhead* reads)
    : c_(c),
      base_(std::move(base)),
      noteFound_(std::move(noteFound)),
      keepOrder_(keepOrder),
      records_(records),
      absent_(absent ? absent : &ownAbsent_),
      lock_(c, pluginsFolderOf(base_)),
      staging_(lock_.stagingIn(pluginsFolderOf(base_))) {
    absent_->clear();
    std::vector<std::string> asked;
    for (const auto& name : writes)
        if (auto path = resolveName(base_, name)) asked.push_back(*path);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    // Each destination's staging folder, known now, is made with the
    // staging folder: a copy's folder then needs no mkdir of its own.
    for (const auto& a : asked) dirs_.try_emplace(slashDir(a), dirs_.size());
    if (asked.empty()) return;
    if (!c_) {
        broken_ = failedOnMpc("write", writes.front(), closedLink);
        return;
    }
    // The marks first: a file whose mark is still the one recorded holds
    // the recorded bytes and needs no hashing. The plugin folder itself
    // goes first, so a stat that prints nothing is told from files that are
    // all missing. Without any record yet, everything is hashed in the same
    // command.
    std::vector<std::string> marked, folders;
    if (records_) {
        marked.push_back(cleanSlashPath(base_));
        for (const auto& a : asked)
            if (a.find('\n') == std::string::npos) marked.push_back(a);
        // The folders too, after the files: where staging lies and where
        // files go tell whether a rename is known to reach them.
        folders.push_back(pluginsFolderOf(base_));
        for (const auto& a : asked)
            if (a.find('\n') == std::string::npos && std::find(folders.begin(), folders.end(), slashDir(a)) == folders.end())
                folders.push_back(slashDir(a));
        for (const auto& f : folders)
            if (std::find(marked.begin(), marked.end(), f) == marked.end()) marked.push_back(f);
    }
    const bool hashAll = !records_ || !records_->any();
    std::vector<std::string> order;
    // A mark's line: the path and some 90 characters before it.
    std::size_t most = 64;
    for (const auto& m : marked) most += m.size() + 128;
    // A real path, however long, per folder.
    most += folders.size() * (pathMax + 1);
    std::string then;
    // The reads come first, ended by a line of their own: bytes that do
    // not add up to their sizes can't be taken for another file's.
    if (reads) {
        then += filesCommand(reads->paths) + "\necho; echo read\n";
        for (const auto& path : reads->paths) most += path.size() + 32 + reads->max + 1;
    }
    if (records_) then += marksCommand(marked) + "\necho marks\necho reals\n" + realPathsCommand(folders);
    if (hashAll) then += hashScript(asked, order, most);
    // The digests decide what is sent: no other run may change the files
    // between them and the moves.
    runResult r;
    const std::string onlyIf = reads ? "[ -d " + arg(cleanSlashPath(base_)) + " ]" : std::string();
    if (auto st = own(then + "echo end\n", most, &r, onlyIf); !st) {
        broken_ = st.error();
        return;
    }
    if (r.status != 0 || !r.out.ends_with("end\n")) {
        if (r.status == 0) r.err = "the MPC's sha256sum gave no answer";
        broken_ = failedOnMpc("write", writes.front(), r);
        return;
    }
    std::string rest = r.out;
    if (reads) {
        reads->took = true;
        const auto f = filesOf(rest, reads->paths);
        if (!f.whole || std::string_view(rest).substr(f.used).substr(0, 6) != "\nread\n") {
            broken_ = failedOnMpc("read", reads->paths.front(), runResult{"", "its size changed while it was read", 0});
            return;
        }
        for (const auto& file : f.files)
            reads->got.push_back(file ? std::optional<Bytes>(Bytes(file->begin(), file->end())) : std::nullopt);
        reads->whole = true;
        rest.erase(0, f.used + 6);
    }
    std::vector<std::string> toHash = asked;
    if (records_) {
        const auto at = ("\n" + rest).find("\nmarks\n");
        if (at == std::string::npos) {
            broken_ = failedOnMpc("write", writes.front(), r);
            return;
        }
        marks_ = marksOf(rest.substr(0, at), marked);
        rest.erase(0, at + 6);
        // "reals", then a line per folder.
        if (!rest.starts_with("reals\n")) {
            broken_ = failedOnMpc("write", writes.front(), r);
            return;
        }
        std::size_t used = 0;
        reals_ = realPathsOf(std::string_view(rest).substr(6), folders, used);
        rest.erase(0, 6 + used);
        // Without the folder's own mark, stat told nothing: every file is
        // hashed as before.
        if (marks_.contains(marked.front())) {
            toHash.clear();
            for (const auto& a : asked) {
                auto m = marks_.find(a);
                if (m == marks_.end()) {
                    // Lines may hold no line feed: such a path was not asked.
                    if (a.find('\n') == std::string::npos) absent_->insert(a);
                    continue;
                }
                if (auto d = records_->digestFor(a, m->second); !d.empty()) have_[a] = d;
                else toHash.push_back(a);
            }
        } else {
            marks_.clear();
        }
    }
    if (!hashAll && !toHash.empty()) {
        most = 64;
        const std::string script = "{\n" + lock_.claim() + "\n" + hashScript(toHash, order, most) + "echo end\n}\n";
        r = runScript(*c_, script, most);
        if (r.status != 0 || !r.out.ends_with("end\n")) {
            if (r.status == 0) r.err = "the MPC's sha256sum gave no answer";
            broken_ = failedOnMpc("write", writes.front(), r);
            return;
        }
        rest = r.out;
    }
    if (hashAll || !toHash.empty()) {
        std::vector<std::string> plains;
        for (const auto& a : order) plains.push_back(plain(a));
        auto found = digestsOf(rest, plains);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (found[i].empty()) continue;
            have_[order[i]] = found[i];
            // Marked before hashing: should the file change in between, its
            // mark no longer matches next time.
            if (auto m = marks_.find(order[i]); m != marks_.end()) records_->set(order[i], m->second, found[i]);
        }
    }
}

std::string sshRun::hashScript(const std::vector<std::string>& paths, std::vector<std::string>& order,
                               std::size_t& most) const {
    // Parts hashed side by side, on the MPC's several cores, the files dealt
    // out in turn so the large WAV files spread over them. Each part's lines
    // come out whole and in turn: cat passes on those of the parts after it
    // once its own are out.
    std::vector<std::vector<std::string>> parts(std::min(hashParts, paths.size()));
    for (std::size_t i = 0; i < paths.size(); ++i) parts[i % parts.size()].push_back(paths[i]);
    std::string cmd;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        std::string one = "h";
        for (const auto& a : *part) {
            one += " " + arg(a);
            most += 2 * plain(a).size() + 70;
        }
        cmd = cmd.empty() ? one : "{ " + cmd + "; } | { " + one + "; cat; }";
    }
    order.clear();
    for (const auto& part : parts) order.insert(order.end(), part.begin(), part.end());
    // Only regular files: a FIFO or a device in a file's place would keep
    // sha256sum reading for ever. Missing files make its status 1.
    return "h() { n=$#; while [ $n -gt 0 ]; do n=$((n-1)); f=$1; shift; [ -f \"$f\" ] && set -- \"$@\" "
           "\"$f\"; done; [ $# -eq 0 ] || sha256sum \"$@\" 2>/dev/null; true; }\n" +
           cmd + "\n";
}

Status sshRun::own(const std::string& then, std::size_t thenMost, runResult* thenDid, const std::string& onlyIf) {
    if (lock_.held()) return {};
    if (!c_) return fail(Error{"the connection to the MPC is closed"});
    // What the tools can do is asked in the same command, once per connection
    // or, with records, once per MPC.
    if (records_ && !c_->facts().contains("unzip"))
        if (const std::string known = records_->tool("unzip"); !known.empty()) {
            c_->facts()["unzip"] = known;
            toolsRecorded_ = true;
        }
    const bool probe = !then.empty() && !c_->facts().contains("unzip");
    if (auto st = lock_.take(probe ? toolsProbe() + "\n" + then : then, thenMost + 64, thenDid, onlyIf); !st) return st;
    if (probe && thenDid) {
        const auto nl = thenDid->out.find('\n');
        noteTools(*c_, thenDid->out.substr(0, nl));
        thenDid->out.erase(0, nl == std::string::npos ? nl : nl + 1);
    }
    if (noteFound_) noteFound_(lock_.takeNote());
    unzipReadsStdin_ = toolsOf(*c_).unzipReadsStdin;
    if (records_ && !toolsRecorded_) records_->setTool("unzip", unzipReadsStdin_ ? "stdin" : "file");
    return {};
}

sshRun::~sshRun() {
    if (sender_.joinable()) {
        // The zip ends unfinished, so unzip fails and the MPC drops the staging folder.
        zip_->abandon();
        sender_.join();
    }
    lock_.release();
    // What the digests found holds whatever became of the run.
    if (records_) records_->save();
}

Status sshRun::stop(Error e) {
    broken_ = e;
    lock_.release();
    return fail(std::move(e));
}

std::string sshRun::unpackCommand() const {
    const std::string qS = shellQuote(staging_), x = shellQuote(staging_ + "/x");
    std::string folders = x;
    for (const auto& [dir, k] : dirs_) folders += " " + shellQuote(staging_ + "/x/" + std::to_string(k));
    const std::string start =
        lock_.claim() + "{ [ ! -e " + qS + " ] || rm -rf " + qS + "; } && mkdir -p " + folders + " || exit 1; ";
    // unzip takes the zip as it arrives and fails on one cut short, at any
    // point: each staged file is then whole, or nothing is moved. It names
    // each file before writing it, which tells which one a full disk hit.
    // Once every file is whole, "u", and the moves, which come last in the
    // zip: no command of their own, so no wait between the two.
    const std::string then = "; echo u; . " + shellQuote(staging_ + "/x/" + movesEntry);
    if (unzipReadsStdin_) return start + "unzip -o - -d " + x + " || { rm -rf " + qS + "; exit 1; }" + then;
    // An unzip that reads only files gets the zip in a file beside what it
    // unpacks; one cut short fails the same way.
    const std::string z = shellQuote(staging_ + "/u.zip");
    return start + "cat > " + z + " && unzip -o " + z + " -d " + x + " && rm -f " + z + " || { rm -rf " + qS +
           "; exit 1; }" + then;
}

runResult sshRun::send(const std::string& command) {
    if (!c_) return closedLink;
    inputSource src = [this](std::span<std::uint8_t> buf) -> Result<std::size_t> {
        std::size_t n = zip_->read(buf);
        if (n == 0 && zip_->abandoned()) return fail(Error{"the write was stopped"});
        return n;
    };
    return run(*c_, command, src, maxUnpackOutput);
}

void sshRun::startSending() {
    sending_ = true;
    sender_ = std::thread([this] {
        unpacked_ = send(unpackCommand());
        // A sender that is gone must not keep add waiting.
        zip_->abandon();
    });
}

bool sshRun::prefetch(change& c) {
    if (broken_ || c.remove || !c.copyOf.empty()) return false;
    auto path = resolveName(base_, c.name);
    if (!path || prefetched_.contains(*path)) return false;
    const std::string digest = c.digest ? hexLower(c.digest->data(), c.digest->size()) : hexDigest(c.content);
    if (auto h = have_.find(*path); h != have_.end() && h->second == digest) return false;
    auto staged = stage(*path, c);
    if (!staged) return false;
    prefetched_[*path] = {std::move(*staged), digest};
    return true;
}

Status sshRun::add(change c) {
    if (broken_) return fail(*broken_);
    auto path = resolveName(base_, c.name);
    if (!path) return stop(path.error());
    std::erase_if(items_, [&](const item& it) { return it.path == *path; });
    std::optional<prefetched> ahead;
    if (auto p = prefetched_.find(*path); p != prefetched_.end()) {
        ahead = std::move(p->second);
        prefetched_.erase(p);
    }
    if (c.remove) {
        // Missing when the run began, and not written since: nothing to do.
        if (!absent_->contains(*path)) items_.push_back({true, std::move(c.name), *path, {}, {}, phase_, {}});
        return {};
    }
    absent_->erase(*path);
    std::string digest;
    auto digestOf = [&]() -> const std::string& {
        if (digest.empty()) digest = c.digest ? hexLower(c.digest->data(), c.digest->size()) : hexDigest(c.content);
        return digest;
    };
    if (auto h = have_.find(*path); h != have_.end() && h->second == digestOf()) return {};
    // Sent ahead: what was staged then goes in place.
    if (ahead && ahead->digest == digestOf()) {
        items_.push_back({false, std::move(c.name), *path, std::move(ahead->staged), {}, phase_,
                          records_ ? digestOf() : std::string()});
        return {};
    }

    if (!c.copyOf.empty()) {
        // Copied from the staged file of that name, when it was sent.
        auto from = resolveName(base_, c.copyOf);
        auto src = std::find_if(items_.begin(), items_.end(), [&](const item& it) {
            return from && it.path == *from && !it.remove && it.copyFrom.empty();
        });
        if (src != items_.end()) {
            std::string from = src->staged;
            items_.push_back({false, std::move(c.name), *path, stagedName(*path), std::move(from), phase_, src->digest});
            return {};
        }
    }

    const std::string kept = records_ ? digestOf() : std::string();
    auto staged = stage(*path, c);
    if (!staged) return fail(staged.error());
    items_.push_back({false, std::move(c.name), *path, std::move(*staged), {}, phase_, kept});
    return {};
}

Result<std::string> sshRun::stage(const std::string& path, change& c) {
    auto ended = [](const Status& st) -> Result<std::string> { return fail(st.error()); };
    // Loaded only now that the file is sent.
    if (auto bytes = contentOf(c, c.content); !bytes) return ended(stop(bytes.error()));
    item it{false, c.name, path, stagedName(path), {}, phase_, {}};
    if (!zip_) zip_ = std::make_unique<storedZip>();
    // A run that stays small goes in one command at its finish.
    if (!sending_ && waiting_ + contentSize(c) > sendFrom) {
        if (auto st = own(); !st) return ended(stop(st.error()));
        startSending();
    }
    if (!sending_) waiting_ += contentSize(c);
    if (!zip_->add(it.staged, std::move(c.content))) {
        sender_.join();
        return ended(sendFailed(unpacked_));
    }
    std::string staged = it.staged;
    sent_.push_back(std::move(it));
    return staged;
}

std::string sshRun::stagedName(const std::string& path) {
    auto d = dirs_.try_emplace(slashDir(path), dirs_.size()).first;
    // A file staged again in one run (a later change of it) goes to a folder
    // of its own, so a copy taken from the first stays what it was.
    // Info-ZIP's unzip writes control characters in a name some other way:
    // such a file is staged under a plain name and renamed on its move.
    std::string base = lastPart(path);
    if (std::any_of(base.begin(), base.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        base = "renamed-" + std::to_string(renamed_++);
    std::string name = std::to_string(d->second) + "/" + base;
    if (int n = taken_[name]++; n > 0) name = std::to_string(d->second) + "." + std::to_string(n) + "/" + base;
    return name;
}

Status sshRun::sendFailed(const runResult& r) {
    // What the records told of unzip may be what failed: the next run asks.
    if (toolsRecorded_) {
        records_->forgetTools();
        if (c_) c_->facts().erase("unzip");
    }
    return stop(sendError(r));
}

Error sshRun::sendError(const runResult& r) const {
    // The file unzip named last is the one it was writing.
    const std::string last = lastUnpacked(r.out, staging_ + "/x");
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
    const std::string S = staging_, qS = shellQuote(S);
    const bool sending = zip_ != nullptr;
    const std::string bail = sending ? " || { rm -rf " + qS + "; exit 1; }; " : " || exit 1; ";
    std::string out;
    std::vector<std::string> dirs;
    for (const auto& it : items_)
        if (!it.remove && std::find(dirs.begin(), dirs.end(), slashDir(it.path)) == dirs.end())
            dirs.push_back(slashDir(it.path));
    const std::size_t destinations = dirs.size();
    // Folders in staging that only copies go to.
    for (const auto& it : items_)
        if (!it.copyFrom.empty()) {
            std::string d = S + "/x/" + slashDir(it.staged);
            if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
        }
    if (!dirs.empty()) {
        // Each process counts on a slow MPC: mkdir only when one is missing.
        std::string all, test;
        for (const auto& d : dirs) {
            all += " " + arg(d);
            test += std::string(test.empty() ? "" : " && ") + "[ -d " + arg(d) + " ]";
        }
        out += "{ " + test + "; } || mkdir -p" + all + bail;
    }
    // mv between two mounts copies, and a copy cut short would stand under
    // the file's own name: each destination must be on the staging folder's
    // mount, or nothing is moved. A hard link fails across mounts exactly
    // as a rename does; any other failure of it (a FAT drive has none)
    // tells nothing.
    // Folders an earlier run's probe reached, still the same folders, are
    // not probed again.
    std::vector<std::size_t> probed;
    for (std::size_t i = 0; i < destinations; ++i)
        if (!records_ || !records_->reachedBefore(dirs[i], reachIds(dirs[i]))) probed.push_back(i);
    if (sending && !probed.empty()) {
        // ln's words are read by the shell itself, and the links go in one
        // rm: every process counts on a slow MPC.
        const std::string probe = shellQuote(S + "/x/.probe"), said = shellQuote(S + "/e");
        out += ": > " + probe + bail;
        std::string links;
        for (std::size_t i : probed) {
            const std::string there = arg(dirs[i] + "/" + lastPart(S) + "-probe");
            links += " " + there;
            out += "ln " + probe + " " + there + " 2> " + said + "; e=; read -r e < " + said + "; case $e in *cross-device*) echo 'apart " +
                   std::to_string(i) + "'; rm -rf " + qS + "; rm -f" + links + "; exit 1 ;; esac; ";
        }
        out += "rm -f" + links + "; ";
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
    // Until the lock goes with the end of the script, a run that takes the
    // MPC over knows the moves were cut short.
    out += ": > " + shellQuote(lock_.path() + "/" + movingMarker) + bail;
    // Groups of one phase touch files apart from each other: unless the
    // order of every change counts, they run side by side, each waited for
    // before any is judged, so a failure never leaves one still moving.
    const auto gs = groups();
    for (std::size_t from = 0; from < gs.size();) {
        std::size_t to = from + 1;
        while (!keepOrder_ && to < gs.size() && items_[gs[to].front()].phase == items_[gs[from].front()].phase) ++to;
        if (to - from == 1) {
            out += groupCommand(gs[from]) + bail + "echo .; ";
        } else {
            for (std::size_t g = from; g < to; ++g)
                out += "{ " + groupCommand(gs[g]) + "; } & p" + std::to_string(g) + "=$!; ";
            for (std::size_t g = from; g < to; ++g)
                out += "wait $p" + std::to_string(g) + "; s" + std::to_string(g) + "=$?; ";
            for (std::size_t g = from; g < to; ++g) out += "[ $s" + std::to_string(g) + " = 0 ]" + bail + "echo .; ";
        }
        from = to;
    }
    if (records_) {
        // The files' new marks; then, after the files moved from staging,
        // what their folders are now, which the probes vouched for.
        std::vector<std::string> written;
        for (const auto& it : items_)
            if (!it.remove && it.path.find('\n') == std::string::npos) written.push_back(it.path);
        const auto folders = movedFolders();
        written.insert(written.end(), folders.begin(), folders.end());
        out += "echo marks; ";
        if (!written.empty()) out += marksCommand(written) + "; ";
        out += "echo reals\n" + realPathsCommand(folders);
    }
    // The staging folder goes with the lock, in one rm.
    return out + (sending ? lock_.giveBack(S) + "; [ ! -e " + qS + " ] || rm -rf " + qS : lock_.giveBack());
}

std::string sshRun::groupCommand(const std::vector<std::size_t>& gr) const {
    const std::string S = staging_;
    const item& first = items_[gr.front()];
    if (first.remove) {
        std::string out = "rm -f";
        for (std::size_t i : gr) out += " " + arg(items_[i].path);
        return out;
    }
    // Files staged under another name, one mv each to their own; a failed
    // one is named by "left NAME".
    std::vector<std::string> parts;
    for (std::size_t i : gr)
        if (lastPart(items_[i].staged) != lastPart(items_[i].path))
            parts.push_back("{ mv -f " + shellQuote(S + "/x/" + items_[i].staged) + " " + arg(items_[i].path) +
                            " || { echo 'left " + lastPart(items_[i].staged) + "'; false; }; }");
    std::string bulk;
    std::vector<std::string> froms;
    for (std::size_t i : gr) {
        if (lastPart(items_[i].staged) != lastPart(items_[i].path)) continue;
        bulk += " " + shellQuote(S + "/x/" + items_[i].staged);
        std::string from = S + "/x/" + slashDir(items_[i].staged);
        if (std::find(froms.begin(), froms.end(), from) == froms.end()) froms.push_back(from);
    }
    if (!bulk.empty()) {
        // mv goes on past a file it can't move: what is left failed.
        std::string left = "for f in";
        for (const auto& f : froms) left += " " + shellQuote(f) + "/*";
        parts.push_back("{ mv -f" + bulk + " " + arg(slashDir(first.path) + "/") + " || { " + left +
                        "; do [ -e \"$f\" ] && echo \"left ${f##*/}\"; done; false; }; }");
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " && ") + p;
    return out;
}

std::string sshRun::reachIds(const std::string& folder) const {
    const std::string parent = pluginsFolderOf(base_);
    auto from = marks_.find(parent), to = marks_.find(folder);
    auto fromReal = reals_.find(parent), toReal = reals_.find(folder);
    if (from == marks_.end() || to == marks_.end() || fromReal == reals_.end() || toReal == reals_.end()) return {};
    return folderIds(from->second, fromReal->second, to->second, toReal->second);
}

std::size_t sshRun::scriptOutput() const {
    // A "." per group and a "left NAME" or "copy N" line per file at most,
    // and a mark per file.
    std::size_t most = 4096;
    for (const auto& it : items_) most += 2 * it.path.size() + 150;
    // And a mark and a real path per folder files went to.
    for (const auto& f : movedFolders()) most += f.size() + 128 + pathMax + 1;
    return most;
}

std::vector<std::string> sshRun::movedFolders() const {
    std::vector<std::string> folders;
    if (!zip_) return folders;
    for (const auto& it : items_) {
        const std::string d = slashDir(it.path);
        if (!it.remove && d.find('\n') == std::string::npos && std::find(folders.begin(), folders.end(), d) == folders.end())
            folders.push_back(d);
    }
    if (!folders.empty()) folders.insert(folders.begin(), pluginsFolderOf(base_));
    return folders;
}

void sshRun::recordMoved(const std::string& out) {
    std::vector<std::string> written;
    for (const auto& it : items_)
        if (!it.remove) written.push_back(it.path);
    const auto folders = movedFolders();
    written.insert(written.end(), folders.begin(), folders.end());
    // "marks", the marks, "reals", a real path per folder.
    const std::string all = "\n" + out;
    const auto at = all.rfind("\nmarks\n"), realsAt = all.rfind("\nreals\n");
    std::map<std::string, std::string> now;
    if (at != std::string::npos && realsAt != std::string::npos && realsAt + 1 >= at + 7)
        now = marksOf(all.substr(at + 7, realsAt + 1 - (at + 7)), written);
    for (const auto& it : items_) {
        auto m = now.find(it.path);
        if (it.remove || m == now.end() || it.digest.empty()) records_->forget(it.path);
        else records_->set(it.path, m->second, it.digest);
    }
    if (realsAt != std::string::npos) {
        std::size_t used = 0;
        auto reals = realPathsOf(std::string_view(all).substr(realsAt + 7), folders, used);
        // Unknown marks or paths give no ids, which are not kept.
        for (std::size_t i = 1; i < folders.size(); ++i)
            records_->renamesReach(folders[i],
                                   folderIds(now[folders[0]], reals[folders[0]], now[folders[i]], reals[folders[i]]));
    }
    records_->save();
}

Error sshRun::moveError(const runResult& r) const {
    std::size_t done = 0;
    for (std::size_t at = 0; at < r.out.size();) {
        std::size_t nl = std::min(r.out.find('\n', at), r.out.size());
        done += std::string_view(r.out).substr(at, nl - at) == ".";
        at = nl + 1;
    }
    const std::string lines = "\n" + r.out;
    if (auto at = lines.find("\napart "); at != std::string::npos) {
        std::size_t d = std::strtoul(lines.c_str() + at + 7, nullptr, 10);
        // The destination folders in the script's order.
        std::vector<std::string> dirs;
        for (const auto& it : items_) {
            if (it.remove || std::find(dirs.begin(), dirs.end(), slashDir(it.path)) != dirs.end()) continue;
            dirs.push_back(slashDir(it.path));
            if (dirs.size() == d + 1)
                return Error{"can't write " + it.name + " on the MPC: its folder " + zb::quoted(dirs.back()) +
                             " is on another drive than the plugin folders (a link?), where the files are prepared, "
                             "so a file could not be renamed into place whole; nothing was changed. Make it a folder "
                             "on the same drive"};
        }
    }
    if (r.status < 0 && !r.tooLong && ("\n" + r.err).find("\nlost the MPC") == std::string::npos)
        return Error{"the connection to the MPC dropped while it was moving the new files into place: files moved "
                     "by then are new and the others old, so until the next write some slots may play new sounds "
                     "under old names"};
    if (auto at = lines.find("\ncopy "); at != std::string::npos) {
        std::size_t i = std::strtoul(lines.c_str() + at + 6, nullptr, 10);
        if (i < items_.size()) return failedOnMpc("write", items_[i].name, r);
    }
    const auto gs = groups();
    if (gs.empty()) return failedOnMpc("write", "the files", r);
    const auto& gr = gs[std::min(done, gs.size() - 1)];
    const item* culprit = &items_[gr.front()];
    for (std::size_t i : gr)
        if (lines.find("\nleft " + lastPart(items_[i].staged) + "\n") != std::string::npos) {
            culprit = &items_[i];
            break;
        }
    return failedOnMpc(culprit->remove ? "remove" : "write", culprit->name, r);
}

Status sshRun::finish() {
    if (broken_) return fail(*broken_);
    if (items_.empty() && !zip_) return {};
    runResult r;
    if (!zip_) {
        const std::string moves = script();
        if (!lock_.held()) {
            // Nothing to send: the moves go in the command that takes the lock.
            if (auto st = own(moves, scriptOutput(), &r); !st) return stop(st.error());
        } else {
            r = c_ ? runScript(*c_, "{\n" + lock_.claim() + moves + "\n}\n", scriptOutput()) : closedLink;
        }
    } else {
        if (auto st = own(); !st) return stop(st.error());
        const std::string moves = script();
        if (debugging()) debugLine("ssh: the moves, last in the zip: " + moves.substr(0, 2000));
        if (!zip_->add(movesEntry, Bytes(moves.begin(), moves.end()))) {
            if (sender_.joinable()) sender_.join();
            return sendFailed(unpacked_);
        }
        zip_->close();
        if (sending_) {
            sender_.join();
            r = std::move(unpacked_);
        } else {
            r = send(unpackCommand());
        }
        // "u": every file was unpacked whole and the moves began. A link
        // that dropped once the moves were sent may have cut them too.
        const bool unpacked = ("\n" + r.out).find("\nu\n") != std::string::npos;
        const bool movesSent = zip_->readWhole() == sent_.size() + 1;
        if (r.status != 0 && !unpacked && !(r.status < 0 && !r.tooLong && movesSent)) return sendFailed(r);
    }
    if (r.status != 0) return stop(moveError(r));
    lock_.released();
    if (records_) recordMoved(r.out);
    if (debugging()) {
        const std::string on = c_ ? " on " + c_->address() : "";
        for (const auto& it : items_) {
            if (it.remove)
                debugLine("removed " + it.path + on);
            else if (!it.copyFrom.empty())
                debugLine("wrote " + it.path + on + " (a copy)");
            else
                debugLine("wrote " + it.path + on);
        }
    }
    // A second finish has nothing left to do.
    items_.clear();
    sent_.clear();
    prefetched_.clear();
    dirs_.clear();
    taken_.clear();
    renamed_ = 0;
    zip_.reset();
    sending_ = false;
    waiting_ = 0;
    phase_ = 0;
    return {};
}

}  // namespace zb
