// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/run_lock.h"

#include <random>

#include "common/crypto.h"
#include "common/quote.h"

namespace zb {

namespace {

// How long a run waits for a live owner, in seconds.
constexpr int waitForOwner = 5;

std::string newToken() {
    std::random_device rd;
    std::uint8_t b[8];
    for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    return hexLower(b, sizeof b);
}

std::string slashParent(const std::string& p) {
    auto i = p.rfind('/');
    if (i == std::string::npos) return ".";
    return i == 0 ? "/" : p.substr(0, i);
}

std::string lastLine(const std::string& out) {
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    auto i = s.rfind('\n');
    return i == std::string::npos ? s : s.substr(i + 1);
}

// Sets sid to this shell's session (the command sshd started) and sshd to
// the sshd process that serves the connection, which ends with it.
const char* whoAmI = "read -r x x x x x sid x < /proc/self/stat; read -r x x x sshd x < /proc/$sid/stat; ";

}  // namespace

mpcTools toolsOf(sshClient& c) {
    auto& facts = c.facts();
    if (auto f = facts.find("unzip"); f != facts.end()) return mpcTools{f->second == "stdin"};
    // BusyBox names itself first when a command is called without its
    // arguments; Info-ZIP's unzip prints its own banner.
    auto r = runAtMost(c, "unzip 2>&1 | head -n 2", 4096);
    mpcTools t{r.out.find("BusyBox") != std::string::npos};
    // A probe that failed tells nothing: the file way works everywhere, and
    // the next run asks again.
    if (r.status >= 0) facts["unzip"] = t.unzipReadsStdin ? "stdin" : "file";
    return t;
}

std::string toolsProbe() {
    return "case $(unzip 2>&1 | head -n 2) in *BusyBox*) echo 'unzip stdin' ;; *) echo 'unzip file' ;; esac";
}

void noteTools(sshClient& c, const std::string& line) {
    if (line == "unzip stdin" || line == "unzip file") c.facts()["unzip"] = line.substr(6);
}

runLock::runLock(sshClient* c, std::string folder) : c_(c), path_(folder + "/.zolt-borva-lock"), token_(newToken()) {}

runLock::~runLock() { release(); }

Status runLock::take(const std::string& then, std::size_t thenMost, runResult* thenDid, const std::string& onlyIf) {
    if (held_) return {};
    if (!c_ || !c_->isOpen()) return fail("the connection to the MPC is closed");
    const std::string L = shellQuote(path_), F = shellQuote(slashParent(path_));
    const std::string limit = std::to_string(waitForOwner), tries = std::to_string(waitForOwner + 8);
    // A lock without an owner line is a run between its mkdir and its
    // first line, or one that died there: waited for, then taken over. An
    // owner on this same connection is an earlier run of ours that could
    // not give it back. The old owner's session id may have come to this
    // very command: it is never the one stopped.
    std::string s = "{\n" + (onlyIf.empty() ? "" : "{ " + onlyIf + "; } || { echo 'not there' >&2; exit 1; }\n") +
                    std::string(whoAmI) + "L=" + L + "; F=" + F + "; me=" + token_ +
                    "; n=0; m=0\n"
                    "[ -d \"$F\" ] || mkdir -p \"$F\" || exit 1\n"
                    "while ! mkdir \"$L\" 2>/dev/null; do\n"
                    "  n=$((n+1)); [ $n -gt " + tries + " ] && { echo \"can't take $L\" >&2; exit 1; }\n"
                    "  t=; s=; p=; read -r t s p < \"$L/owner\" 2>/dev/null\n"
                    "  if { [ -n \"$s\" ] && [ \"$s\" != \"$sshd\" ] && kill -0 \"$s\" 2>/dev/null; } || { [ -z \"$t\" ] && [ $m -lt 2 ]; }; then\n"
                    "    m=$((m+1)); [ $m -gt " + limit + " ] && { echo busy; exit 0; }; sleep 1; continue\n"
                    "  fi\n"
                    "  if [ -n \"$p\" ] && [ \"$p\" != \"$sid\" ]; then k=0; while [ $k -lt 50 ]; do k=$((k+1)); a=\n"
                    "    for d in /proc/[0-9]*; do l=; read -r l < \"$d/stat\" 2>/dev/null || continue\n"
                    "      set -- ${l##*) }\n"
                    "      if [ \"$4\" = \"$p\" ] && [ \"$1\" != Z ]; then a=1; kill -9 \"${d#/proc/}\" 2>/dev/null; fi\n"
                    "    done\n"
                    "    [ -z \"$a\" ] && break; sleep 0.1 2>/dev/null || sleep 1\n"
                    "  done; fi\n"
                    "  [ -e \"$L/" + movingMarker + "\" ] && [ ! -e \"$L/" + toldMarker + "\" ] && echo cut\n"
                    "  rm -rf \"$L\"\n"
                    "done\n"
                    "echo \"$me $sshd $sid\" > \"$L/owner\" || { rmdir \"$L\"; exit 1; }\n"
                    "for w in \"$F\"/.zolt-borva-write*; do [ -e \"$w\" ] && { rm -rf \"$F\"/.zolt-borva-write*; break; }; done\n"
                    "echo owned\n" + then + "\n}\n";
    auto r = runScript(*c_, s, 4096 + thenMost);
    // The lock's own lines end at "owned"; what follows is then's, which
    // ran holding it, whatever became of it.
    const std::string lines = "\n" + r.out;
    if (const auto owned = lines.find("\nowned\n"); !then.empty() && owned != std::string::npos) {
        held_ = true;
        if (lines.substr(0, owned + 1).find("\ncut\n") != std::string::npos) note_ = cutMovesNote(true);
        if (thenDid) *thenDid = runResult{r.out.substr(owned + 6), r.err, r.status, r.tooLong};
        return {};
    }
    std::string last = lastLine(r.out);
    if (r.status == 0 && last == "owned") {
        held_ = true;
        if (("\n" + r.out).find("\ncut\n") != std::string::npos) note_ = cutMovesNote(true);
        return {};
    }
    if (r.status == 0 && last == "busy") return fail("another write to this MPC is running");
    std::string why = r.err;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    if (why.empty()) why = "the MPC gave no reason (status " + std::to_string(r.status) + ")";
    return fail("can't take the MPC for this run: " + why);
}

void runLock::release() {
    if (!held_) return;
    held_ = false;
    if (c_ && c_->isOpen()) run(*c_, giveBack());
}

std::string runLock::claim() const {
    const std::string L = shellQuote(path_);
    return "t=; s=; read -r t s p < " + L + "/owner 2>/dev/null; [ \"$t\" = " + token_ +
           " ] || { echo 'lost the MPC to another run' >&2; exit 1; }; read -r x x x x x sid x < /proc/self/stat; echo \"" +
           token_ + " $s $sid\" > " + L + "/owner.new && mv -f " + L + "/owner.new " + L + "/owner || exit 1; ";
}

std::string runLock::giveBack(const std::string& alsoRemove) const {
    const std::string L = shellQuote(path_), also = alsoRemove.empty() ? "" : " " + shellQuote(alsoRemove);
    return "t=; read -r t x < " + L + "/owner 2>/dev/null; if [ \"$t\" = " + token_ + " ]; then rm -rf" + also + " " + L +
           "; fi";
}

std::string runLock::stagingIn(const std::string& folder) const {
    return (folder == "/" ? std::string() : folder) + "/.zolt-borva-write-" + token_;
}

std::string cutMovesNote(bool thisWrite) {
    return std::string("the last write to this MPC was cut off while its files were being moved: some slots may play "
                       "new sounds under old names until ") +
           (thisWrite ? "this write ends" : "the next write");
}

Result<std::string> lookForCutMoves(sshClient& c, const std::string& folder) {
    const std::string L = shellQuote(folder + "/.zolt-borva-lock");
    // A run whose connection still lives is moving its files right now: it
    // was not cut off. The lock may go at any moment with its run; then the
    // marker can't be left, and nothing is said.
    const std::string s = "{\nL=" + L + "\n[ -e \"$L/" + movingMarker + "\" ] && [ ! -e \"$L/" + toldMarker +
                          "\" ] || { echo none; exit 0; }\n" + whoAmI +
                          "t=; s=; read -r t s x < \"$L/owner\" 2>/dev/null\n"
                          "if [ -n \"$s\" ] && [ \"$s\" != \"$sshd\" ] && kill -0 \"$s\" 2>/dev/null; then echo none; exit 0; fi\n"
                          ": > \"$L/" + toldMarker + "\" 2>/dev/null && echo cut || echo none\n}\n";
    auto r = runScript(c, s, 4096);
    std::string last = lastLine(r.out);
    if (r.status != 0 || (last != "cut" && last != "none")) {
        std::string why = r.err;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        if (why.empty()) why = "the MPC gave no reason (status " + std::to_string(r.status) + ")";
        return fail("can't look for an earlier write cut off on the MPC: " + why);
    }
    return last == "cut" ? cutMovesNote(false) : std::string();
}

}  // namespace zb
