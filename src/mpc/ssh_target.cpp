#include "mpc/ssh_target.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/crypto.h"
#include "common/quote.h"
#include "device/resolve.h"
#include "mpc/stored_zip.h"

namespace zb {

namespace {

std::string trimmed(std::string_view s) {
    auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return std::string(s);
}

Error onTheMpc(const char* what, const std::string& name, const runResult& r) {
    return Error{std::string("can't ") + what + " " + name + " on the MPC: " + trimmed(r.err)};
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

}  // namespace

void sshTarget::close() {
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
    if (!c_) return fail(onTheMpc("read", name, runResult{"", "the connection to the MPC is closed", -1}));
    auto r = runAtMost(*c_, "cat " + shellQuote(*path), max);
    if (r.tooLong) return fail(tooLarge(name, max));
    if (r.status != 0) return fail(onTheMpc("read", name, r));
    return Bytes(r.out.begin(), r.out.end());
}

Status sshTarget::reaches(const std::string& name) const {
    auto path = p(name);
    if (!path) return fail(path.error());
    const std::string base = cleanSlashPath(base_);
    if (*path == base || *path == slashDir(base)) return fail(zb::quoted(name) + " names a folder, not a file");
    return {};
}

std::string sshTarget::staging() const { return cleanSlashPath(slashDir(cleanSlashPath(base_)) + "/.zolt-borva-write"); }

Status sshTarget::apply(std::span<const change> changes) {
    struct item {
        const change* c;
        std::string path;
    };
    std::vector<item> items;
    for (const auto& c : changes) {
        auto path = p(c.name);
        if (!path) return fail(path.error());
        items.push_back({&c, *path});
    }

    // Files that already hold their bytes stay as they are; removals always
    // go, as a missing file costs nothing.
    std::vector<std::string> asked;
    std::vector<const item*> writes;
    for (const auto& it : items)
        if (!it.c->remove) {
            writes.push_back(&it);
            asked.push_back(plain(it.path));
        }
    std::vector<std::string> have(asked.size());
    if (!asked.empty()) {
        std::string cmd = "sha256sum";
        for (const auto& a : asked) cmd += " " + shellQuote(a);
        // Missing files make the status 1 and say so on standard error.
        auto r = runOn(cmd + " 2>/dev/null");
        if (r.status < 0) return fail(onTheMpc("write", writes.front()->c->name, r));
        have = digestsOf(r.out, asked);
    }
    std::vector<const item*> todo;
    std::size_t w = 0;
    for (const auto& it : items) {
        if (it.c->remove) todo.push_back(&it);
        else if (const std::string& d = have[w++]; d.empty() || d != hexDigest(it.c->content)) todo.push_back(&it);
    }
    if (todo.empty()) return {};

    // Runs of changes of one kind in one folder: one mv or rm each.
    struct group {
        bool remove;
        std::string dir;
        std::vector<const item*> items;
    };
    std::vector<group> groups;
    for (const item* it : todo) {
        std::string dir = slashDir(it->path);
        if (groups.empty() || groups.back().remove != it->c->remove || groups.back().dir != dir)
            groups.push_back({it->c->remove, dir, {}});
        groups.back().items.push_back(it);
    }

    const std::string S = staging(), qS = shellQuote(S);
    std::vector<storedZip::file> files;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (!groups[g].remove)
            for (const item* it : groups[g].items)
                files.push_back({std::to_string(g) + "/" + lastPart(it->path), it->c->content});
    const bool sending = !files.empty();
    storedZip zip(files);

    // Markers on standard output tell how far the MPC got: "u" once the
    // files are unpacked, "." after each group.
    const std::string bail = sending ? " || { rm -rf " + qS + "; exit 1; }; " : " || exit 1; ";
    std::string script;
    if (sending) {
        // unzip takes the zip as it arrives and fails on one cut short, at
        // any point: each staged file is then whole or the batch stops here.
        script += "rm -rf " + qS + " && mkdir -p " + shellQuote(S + "/x") + " || exit 1; ";
        script += "unzip -q -o - -d " + shellQuote(S + "/x") + bail + "echo u; ";
        // Every destination folder in one command.
        std::vector<std::string> dirs;
        for (const auto& gr : groups)
            if (!gr.remove && std::find(dirs.begin(), dirs.end(), gr.dir) == dirs.end()) dirs.push_back(gr.dir);
        script += "mkdir -p";
        for (const auto& d : dirs) script += " " + arg(d);
        script += bail;
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const group& gr = groups[g];
        if (gr.remove) {
            script += "rm -f";
            for (const item* it : gr.items) script += " " + arg(it->path);
            script += bail;
        } else {
            const std::string from = S + "/x/" + std::to_string(g);
            script += "mv -f";
            for (const item* it : gr.items) script += " " + shellQuote(from + "/" + lastPart(it->path));
            // mv goes on past a file it can't move: what is left failed.
            script += " " + arg(gr.dir + "/") + " || { for f in " + shellQuote(from) +
                      "/*; do [ -e \"$f\" ] && echo \"left ${f##*/}\"; done; rm -rf " + qS + "; exit 1; }; ";
        }
        script += "echo .; ";
    }
    script += sending ? "rm -rf " + qS : "true";

    runResult r;
    if (sending) {
        if (!c_) r = runResult{"", "the connection to the MPC is closed", -1};
        else r = run(*c_, script, [&zip](std::span<std::uint8_t> buf) -> Result<std::size_t> { return zip.read(buf); });
    } else {
        r = runOn(script);
    }
    if (r.status == 0) return {};

    std::size_t done = 0;
    bool unpacked = false;
    for (std::size_t at = 0; at < r.out.size();) {
        std::size_t nl = std::min(r.out.find('\n', at), r.out.size());
        std::string_view line = std::string_view(r.out).substr(at, nl - at);
        done += line == ".";
        unpacked = unpacked || line == "u";
        at = nl + 1;
    }
    const item* culprit = nullptr;
    bool removing = false;
    if (sending && !unpacked) {
        culprit = *std::find_if(todo.begin(), todo.end(), [](const item* it) { return !it->c->remove; });
    } else {
        const group& gr = groups[std::min(done, groups.size() - 1)];
        culprit = gr.items.front();
        removing = gr.remove;
        const std::string lines = "\n" + r.out;
        for (const item* it : gr.items)
            if (lines.find("\nleft " + lastPart(it->path) + "\n") != std::string::npos) {
                culprit = it;
                break;
            }
    }
    return fail(onTheMpc(removing ? "remove" : "write", culprit->c->name, r));
}

Status sshTarget::write(const std::string& name, const Bytes& content) {
    auto path = p(name);
    if (!path) return fail(path.error());
    auto r = runOn(writeCommand(*path, content.size()), content, true);
    if (r.status != 0) return fail(onTheMpc("write", name, r));
    return {};
}

Status sshTarget::remove(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    auto r = runOn("rm -f " + shellQuote(*path));
    if (r.status != 0) return fail(onTheMpc("remove", name, r));
    return {};
}

Status sshTarget::copyFile(const std::string& from, const std::string& to) {
    auto src = p(from);
    if (!src) return fail(src.error());
    auto dst = p(to);
    if (!dst) return fail(dst.error());
    auto r = runOn(copyCommand(*src, *dst));
    if (r.status != 0) return fail(onTheMpc("copy", from, r));
    return {};
}

}  // namespace zb
