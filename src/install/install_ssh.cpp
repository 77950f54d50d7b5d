// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/install_ssh.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/crypto.h"
#include "common/quote.h"
#include "common/slash_path.h"
#include "install/install_local.h"
#include "install/zip_archive.h"
#include "install/zip_names.h"
#include "mpc/run_lock.h"
#include "platform/interrupt.h"
#include "platform/stream_file.h"

namespace zb {

namespace {

constexpr std::size_t sendBuffer = 256 * 1024;

struct mdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

Result<std::string> digestOf(readStream& in) {
    std::unique_ptr<EVP_MD_CTX, mdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("can't compute a digest");
    std::vector<std::uint8_t> buf(sendBuffer);
    for (;;) {
        auto n = in.read(buf);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), *n);
    }
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return fail("can't compute a digest");
    return hexLower(md, len);
}

std::string trimSpace(const std::string& s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string firstWord(const std::string& s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0;
    while (b < s.size() && isSpace(s[b])) ++b;
    std::size_t e = b;
    while (e < s.size() && !isSpace(s[e])) ++e;
    return s.substr(b, e - b);
}

std::string dirOf(const std::string& p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string joinPath(const std::string& a, const std::string& b) { return a == "/" ? "/" + b : a + "/" + b; }

// The MPC's unzip unpacks every entry and makes links: every name must stay
// inside the unpack folder and none may be a link.
Status checkNames(const borvaZip& z) {
    auto archive = zipArchive::open(z.Path);
    if (!archive) return fail(archive.error());
    for (std::uint64_t i = 0; i < archive->count(); ++i) {
        auto e = archive->entry(i);
        if (safeRest(e.name).empty()) return fail("the zip has a bad file name " + zb::quoted(e.name));
        if (e.symlink) return fail("the zip has a symbolic link " + zb::quoted(e.name));
    }
    return {};
}

std::string baseOf(const std::string& p) {
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A shell snippet that moves the folder old into a new kept folder under
// root and prints its new path; on failure old stays and nothing is printed.
std::string keepScript(const std::string& old, const std::string& root, const std::string& name) {
    auto q = [](const std::string& s) { return shellQuote(s); };
    const std::string k = q(joinPath(root, keptFolderName()));
    return "k=" + k + "; n=1; while [ -e \"$k\" ]; do n=$((n+1)); k=" + k + "-$n; done; if mkdir \"$k\" && mv " +
           q(old) + " \"$k\"/" + q(name) + "; then echo \"$k\"/" + q(name) + "; else rmdir \"$k\" 2>/dev/null; fi";
}

}  // namespace

namespace {

// The old plugin an install stopped between the two renames of its swap
// left in staging: back in place when the plugin folder is gone (the new
// one is unpacked again by whatever install comes next), dropped when a
// whole plugin folder stands there, its swap having ended.
Status settleSwap(sshClient& c, const std::string& mine, const std::string& P, const std::string& old,
                  const lineReporter& tell) {
    auto q = [](const std::string& s) { return shellQuote(s); };
    auto r = run(c, mine + "if [ -e " + q(old) + " ] && [ ! -e " + q(P) + " ]; then mv " + q(old) + " " + q(P) +
                        " && echo back; elif [ -e " + q(old) + " ] && [ -f " + q(P + "/plugin.json") + " ]; then rm -rf " +
                        q(old) + "; fi");
    if (r.status != 0) {
        std::string why = trimSpace(r.err);
        return fail("the install stopped halfway before can't be undone" + (why.empty() ? "" : ": " + why));
    }
    if (trimSpace(r.out) == "back" && tell)
        tell("the old plugin folder that an earlier install left aside is back in " + P);
    return {};
}

}  // namespace

Status finishStoppedInstallSSH(sshClient& c, const std::string& folderIn, const lineReporter& tell) {
    const std::string P = cleanSlashPath(folderIn);
    const std::string parent = dirOf(P);
    const std::string old = joinPath(dirOf(parent), ".zolt-borva-install") + "/old";
    runLock lock(&c, parent);
    if (auto st = lock.take(); !st) return st;
    return settleSwap(c, lock.claim(), P, old, tell);
}

Result<std::string> installSSH(sshClient& c, const borvaZip& z, const std::string& folderIn, const progressFn& f,
                               const lineReporter& tell) {
    // A trailing slash still names the plugin folder itself.
    const std::string P = cleanSlashPath(folderIn);
    const std::string parent = dirOf(P);
    const std::string staging = joinPath(dirOf(parent), ".zolt-borva-install");
    const std::string upload = staging + "/upload.zip";
    const std::string unpack = staging + "/x";
    std::string prefix = z.Prefix;
    if (prefix.ends_with("/")) prefix.pop_back();
    const std::string fresh = unpack + "/" + prefix;
    const std::string old = staging + "/old";
    auto q = [](const std::string& s) { return shellQuote(s); };

    auto file = readStream::open(z.Path);
    if (!file) return fail(file.error());
    auto digest = digestOf(*file);
    if (!digest) return fail(digest.error());
    if (auto st = file->rewind(); !st) return fail(st.error());

    if (auto st = checkNames(z); !st)
        return fail("installing on the MPC failed (" + st.error().message + "): nothing was changed");

    // One run at a time on the MPC: a write's moves between the two mv of
    // the swap would re-create the plugin folder and get the new one moved
    // inside it.
    runLock lock(&c, parent);
    if (auto st = lock.take(); !st) return fail("installing on the MPC failed (" + st.error().message + "): nothing was changed");
    const std::string mine = lock.claim();

    if (auto st = settleSwap(c, mine, P, old, tell); !st)
        return fail("installing on the MPC failed (" + st.error().message + "): nothing was changed");

    // The staging folder is about to be cleared: an old plugin that an
    // earlier install left in it goes where no install removes it.
    std::string keptNote;
    auto left = run(c, mine + "if [ -e " + q(old) + " ]; then " + keepScript(old, dirOf(parent), baseOf(P)) + "; [ ! -e " +
                           q(old) + " ]; fi");
    if (left.status != 0) {
        std::string why = trimSpace(left.err);
        return fail("installing on the MPC failed (the old plugin folder kept in " + old +
                    " can't be moved out of the way" + (why.empty() ? "" : ": " + why) + "): nothing was changed");
    }
    if (std::string moved = trimSpace(left.out); !moved.empty()) {
        keptNote = "; the old plugin folder kept by an earlier install is in " + moved;
        if (tell) tell("the old plugin folder kept by an earlier install was moved to " + moved);
    }

    std::vector<std::uint8_t> buf(sendBuffer);
    std::size_t have = 0, used = 0;
    progress p{[&](std::span<std::uint8_t> into) { return file->read(into); }, 0, z.Size, f};
    inputSource source = [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
        // An interrupt ends the input early rather than cutting the channel,
        // so the command is over before the staging folder is removed.
        if (interrupted()) return 0;
        if (used == have) {
            auto n = p.read(buf);
            if (!n) return fail(n.error());
            have = *n;
            used = 0;
            if (have == 0) return 0;
        }
        std::size_t k = std::min(out.size(), have - used);
        std::memcpy(out.data(), buf.data() + used, k);
        used += k;
        return k;
    };
    auto sent = run(c, mine + "rm -rf " + q(staging) + " && mkdir -p " + q(staging) + " && cat > " + q(upload) +
                           " && sha256sum " + q(upload),
                    source);
    if (sent.status != 0 || interrupted()) {
        run(c, "rm -rf " + q(staging));
        if (auto st = stopIfInterrupted(); !st) return fail(st.error());
        std::string why = trimSpace(sent.err);
        if (why.empty()) why = "the MPC gave no reason (status " + std::to_string(sent.status) + ")";
        return fail("sending ZOLT Borva to the MPC failed (" + why + ")" + keptNote);
    }
    std::string remote = firstWord(sent.out);
    if (remote.empty() || remote != *digest) {
        run(c, "rm -rf " + q(staging));
        return fail("the copy on the MPC does not match the download: nothing was installed. Try again" + keptNote);
    }

    if (auto st = stopIfInterrupted(); !st) {
        run(c, "rm -rf " + q(staging));
        return fail(st.error());
    }
    // From here the MPC unpacks and swaps in one command, which runs whole.
    exitHold hold;
    auto swapped = run(c, mine + "set -e; mkdir -p " + q(unpack) + "; unzip -q -o " + q(upload) + " -d " + q(unpack) +
                              "; [ -f " + q(fresh) + "/plugin.json ]; mkdir -p " + q(parent) + "; if [ -e " + q(P) +
                              " ]; then mv " + q(P) + " " + q(old) + "; fi; mv " + q(fresh) + " " + q(P) +
                              "; rm -rf " + q(staging));
    if (swapped.status == 0) return P;
    // No status: the link went while the MPC unpacked or swapped, and the
    // swap may well have finished there.
    if (swapped.status < 0 && !swapped.tooLong)
        return fail("the connection dropped while the MPC was swapping the plugin: connect again to see which version "
                    "is installed" + keptNote);

    // Staging is removed only once it no longer holds the old plugin; one
    // that can't go back goes out of it, where the next install won't clear.
    auto back = run(c, "if [ ! -e " + q(P) + " ] && [ -d " + q(old) + " ]; then mv " + q(old) + " " + q(P) +
                           "; fi; if [ -e " + q(old) + " ]; then echo kept; " + keepScript(old, dirOf(parent), baseOf(P)) +
                           "; fi; if [ ! -e " + q(old) + " ]; then rm -rf " + q(staging) + "; fi");
    std::string why = trimSpace(swapped.err);
    if (why.empty()) why = "code " + std::to_string(swapped.status);
    std::string backOut = trimSpace(back.out);
    if (back.status == 0 && backOut.starts_with("kept")) {
        std::string moved = trimSpace(backOut.substr(4));
        return fail("installing on the MPC failed (" + why +
                    "): the old plugin folder could not be put back and is kept in " + (moved.empty() ? old : moved) +
                    keptNote);
    }
    return fail("installing on the MPC failed (" + why + "): nothing was changed" + keptNote);
}

}  // namespace zb
