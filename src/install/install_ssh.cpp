#include "install/install_ssh.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/crypto.h"
#include "common/quote.h"
#include "device/resolve.h"
#include "install/zip_archive.h"
#include "install/zip_names.h"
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

}  // namespace

Result<std::string> installSSH(sshClient& c, const borvaZip& z, const std::string& folderIn, const progressFn& f) {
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
    auto sent = run(c, "rm -rf " + q(staging) + " && mkdir -p " + q(staging) + " && cat > " + q(upload) +
                           " && sha256sum " + q(upload),
                    source);
    if (sent.status != 0 || interrupted()) {
        run(c, "rm -rf " + q(staging));
        if (auto st = stopIfInterrupted(); !st) return fail(st.error());
        return fail("sending ZOLT Borva to the MPC failed (" + trimSpace(sent.err) + ")");
    }
    std::string remote = firstWord(sent.out);
    if (remote.empty() || remote != *digest) {
        run(c, "rm -rf " + q(staging));
        return fail("the copy on the MPC does not match the download: nothing was installed. Try again");
    }

    if (auto st = stopIfInterrupted(); !st) {
        run(c, "rm -rf " + q(staging));
        return fail(st.error());
    }
    // From here the MPC unpacks and swaps in one command, which runs whole.
    exitHold hold;
    auto swapped = run(c, "set -e; mkdir -p " + q(unpack) + "; unzip -q -o " + q(upload) + " -d " + q(unpack) +
                              "; [ -f " + q(fresh) + "/plugin.json ]; mkdir -p " + q(parent) + "; if [ -e " + q(P) +
                              " ]; then mv " + q(P) + " " + q(old) + "; fi; mv " + q(fresh) + " " + q(P) +
                              "; rm -rf " + q(staging));
    if (swapped.status == 0) return P;

    // Staging is removed only once it no longer holds the old plugin.
    auto back = run(c, "if [ ! -e " + q(P) + " ] && [ -d " + q(old) + " ]; then mv " + q(old) + " " + q(P) +
                           "; fi; if [ -e " + q(old) + " ]; then echo kept; else rm -rf " + q(staging) + "; fi");
    std::string why = trimSpace(swapped.err);
    if (why.empty()) why = "code " + std::to_string(swapped.status);
    if (back.status == 0 && trimSpace(back.out) == "kept")
        return fail("installing on the MPC failed (" + why +
                    "): the old plugin folder could not be put back and is kept in " + old);
    return fail("installing on the MPC failed (" + why + "): nothing was changed");
}

}  // namespace zb
