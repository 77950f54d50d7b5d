#include "mpc/ssh_target.h"

#include <cctype>
#include <charconv>

#include "common/crypto.h"
#include "device/resolve.h"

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

// One of the kept shell's answer lines: "<token> <kind> [status]".
std::string mark(const std::string& token, const char* kind) {
    return "printf '\\n%s\\n' '" + token + " " + kind + "'";
}

std::string markStatus(const std::string& token, const char* var) {
    return "printf '\\n%s S %d\\n' '" + token + "' \"" + var + "\"";
}

struct answer {
    std::string text;  // what came before the answer line
    char kind = 0;     // 'R' ready for the content, 'W' content written, 'S' status
    int status = -1;
};

// Splits a complete reply into the text before the marker line and its fields.
answer parse(const sshStream::reply& r, const std::string& token) {
    answer a;
    std::string_view out = r.out;
    std::size_t at = out.size();
    for (std::size_t p = out.find(token); p != std::string_view::npos; p = out.find(token, p + 1))
        if (p == 0 || out[p - 1] == '\n') at = p;  // the last one ends the reply
    a.text = std::string(out.substr(0, at));
    // The newline that the answer line starts with is ours.
    if (!a.text.empty() && a.text.back() == '\n') a.text.pop_back();
    std::string_view line = out.substr(at);
    if (line.size() < token.size() + 2) return a;
    line.remove_prefix(token.size() + 1);
    a.kind = line[0];
    if (a.kind == 'S' && line.size() > 2) {
        int n = -1;
        auto [end, ec] = std::from_chars(line.data() + 2, line.data() + line.size(), n);
        if (ec == std::errc()) a.status = n;
    }
    return a;
}

}  // namespace

struct sshTarget::shell {
    std::unique_ptr<sshStream> io;
    std::string token;
    // head -c N stops after N bytes; without it contents go the old way.
    bool exactHead = false;
};

sshTarget::sshTarget(sshClientPtr c, std::string base) : c_(std::move(c)), base_(std::move(base)) {}

sshTarget::~sshTarget() { sh_.reset(); }

void sshTarget::close() {
    sh_.reset();
    if (c_) c_->close();
}

Result<std::string> sshTarget::p(const std::string& name) const { return resolveName(base_, name); }

runResult sshTarget::runOn(const std::string& command, std::span<const std::uint8_t> input, bool withInput) {
    if (!c_) return runResult{"", "the connection to the MPC is closed", -1};
    return withInput ? run(*c_, command, input) : run(*c_, command);
}

sshTarget::shell* sshTarget::keptShell() {
    if (sh_) {
        if (!sh_->io->ended()) return sh_.get();
        sh_.reset();
    }
    if (noShell_ || !c_ || !c_->isOpen()) return nullptr;
    auto io = openStream(*c_, "exec sh");
    if (!io) {
        // A connection that is still up just won't give us one: stop asking.
        noShell_ = linkUp(*c_);
        return nullptr;
    }
    std::uint8_t raw[8];
    if (!secureRandom(raw, sizeof raw)) return nullptr;
    auto sh = std::make_unique<shell>();
    sh->io = std::move(*io);
    sh->token = "zb" + hexLower(raw, sizeof raw);
    // A gone reader must not kill the shell before it has removed its
    // temporary file. The probe tells whether head can split the stream.
    std::string probe = "{ trap '' PIPE; printf abc | head -c 2 2>/dev/null; " + markStatus(sh->token, "$?") + "; }\n";
    if (!sh->io->send(probe)) return nullptr;
    auto r = sh->io->readThrough(sh->token + " ");
    if (!r.complete) {
        noShell_ = linkUp(*c_);
        return nullptr;
    }
    auto a = parse(r, sh->token);
    sh->exactHead = a.kind == 'S' && a.status == 0 && a.text == "ab";
    sh_ = std::move(sh);
    return sh_.get();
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

// The content follows on the shell's own input, so the shell must take no
// byte of it for a command: it says R once it has read this whole group and
// only then does the content go; head takes exactly those bytes; the "go"
// that follows them proves they all came, and without it (a broken link
// ends the input early) the part is removed instead of moved. A head that
// failed may have left bytes unread, so the shell ends rather than read on.
std::string sshTarget::shellWriteCommand(const std::string& path, std::size_t size, const std::string& token) {
    const std::string q = shellQuote(path), tmp = shellQuote(path + ".tmp"), dir = shellQuote(slashDir(path));
    return "{ { [ -d " + dir + " ] || mkdir -p " + dir + "; } 2>&1; zr=$?; if [ \"$zr\" = 0 ]; then " +
           mark(token, "R") + "; if head -c " + std::to_string(size) + " 2>&1 >" + tmp + "; then " +
           mark(token, "W") + "; if read -r zgo && [ \"$zgo\" = go ]; then mv -f " + tmp + " " + q +
           " 2>&1; zr=$?; [ \"$zr\" = 0 ] || rm -f " + tmp + "; else rm -f " + tmp +
           "; exit 1; fi; else zr=$?; rm -f " + tmp + "; " + markStatus(token, "$zr") +
           "; exit \"$zr\"; fi; fi; " + markStatus(token, "$zr") + "; }\n";
}

std::string sshTarget::shellRemoveCommand(const std::string& path, const std::string& token) {
    return "{ rm -f " + shellQuote(path) + " 2>&1; " + markStatus(token, "$?") + "; }\n";
}

std::string sshTarget::shellCopyCommand(const std::string& from, const std::string& to, const std::string& token) {
    // As copyCommand, but failing without ending the shell.
    const std::string tmp = shellQuote(to + ".tmp");
    return "{ { cp -f " + shellQuote(from) + " " + tmp + " && mv -f " + tmp + " " + shellQuote(to) +
           "; } 2>&1 || { rm -f " + tmp + "; false; }; " + markStatus(token, "$?") + "; }\n";
}

// Runs one command that answers with a status line; anything short of that
// ends the shell, since what it read or will read is no longer known.
runResult sshTarget::shellRun(const std::string& command) {
    shell* sh = sh_.get();
    const std::size_t errBefore = sh->io->err().size();
    auto broken = [&](std::string text, const std::string& why) {
        text += sh->io->err().substr(errBefore);
        if (!text.empty() && text.back() != '\n') text += '\n';
        sh_.reset();
        return runResult{"", text + why, -1};
    };
    if (auto st = sh->io->send(command); !st) return broken("", st.error().message);
    auto r = sh->io->readThrough(sh->token + " ");
    if (!r.complete) return broken(r.out, r.why);
    auto a = parse(r, sh->token);
    if (a.kind != 'S') return broken(a.text, "the MPC's shell answered out of turn");
    return runResult{"", a.text, a.status};
}

runResult sshTarget::shellWrite(const std::string& path, const Bytes& content) {
    shell* sh = sh_.get();
    const std::string marker = sh->token + " ";
    const std::size_t errBefore = sh->io->err().size();
    std::string said;  // the commands' own words, all steps together
    auto broken = [&](std::string text, const std::string& why) {
        said += text + sh->io->err().substr(errBefore);
        if (!said.empty() && said.back() != '\n') said += '\n';
        sh_.reset();
        return runResult{"", said + why, -1};
    };
    if (auto st = sh->io->send(shellWriteCommand(path, content.size(), sh->token)); !st)
        return broken("", st.error().message);

    auto r = sh->io->readThrough(marker);
    if (!r.complete) return broken(r.out, r.why);
    auto a = parse(r, sh->token);
    said += a.text;
    if (a.kind == 'S') return runResult{"", said, a.status};  // the folder could not be made
    if (a.kind != 'R') return broken("", "the MPC's shell answered out of turn");

    auto sent = sh->io->send(content);
    // A head that failed early ends the shell; its words still come.
    r = sh->io->readThrough(marker);
    if (!r.complete) return broken(r.out, sent ? r.why : sent.error().message);
    a = parse(r, sh->token);
    said += a.text;
    if (a.kind == 'S') {
        sh_.reset();
        return runResult{"", said, a.status == 0 ? -1 : a.status};
    }
    if (a.kind != 'W' || !sent) return broken("", sent ? "the MPC's shell answered out of turn" : sent.error().message);

    if (auto st = sh->io->send(std::string_view("go\n")); !st) return broken("", st.error().message);
    r = sh->io->readThrough(marker);
    if (!r.complete) return broken(r.out, r.why);
    a = parse(r, sh->token);
    said += a.text;
    if (a.kind != 'S') return broken("", "the MPC's shell answered out of turn");
    return runResult{"", said, a.status};
}

Result<Bytes> sshTarget::read(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    auto r = runOn("cat " + shellQuote(*path));
    if (r.status != 0) return fail(onTheMpc("read", name, r));
    return Bytes(r.out.begin(), r.out.end());
}

Status sshTarget::write(const std::string& name, const Bytes& content) {
    auto path = p(name);
    if (!path) return fail(path.error());
    shell* sh = keptShell();
    auto r = sh && sh->exactHead ? shellWrite(*path, content) : runOn(writeCommand(*path, content.size()), content, true);
    if (r.status != 0) return fail(onTheMpc("write", name, r));
    return {};
}

Status sshTarget::remove(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    auto r = keptShell() ? shellRun(shellRemoveCommand(*path, sh_->token)) : runOn("rm -f " + shellQuote(*path));
    if (r.status != 0) return fail(onTheMpc("remove", name, r));
    return {};
}

Status sshTarget::copyFile(const std::string& from, const std::string& to) {
    auto src = p(from);
    if (!src) return fail(src.error());
    auto dst = p(to);
    if (!dst) return fail(dst.error());
    auto r = keptShell() ? shellRun(shellCopyCommand(*src, *dst, sh_->token)) : runOn(copyCommand(*src, *dst));
    if (r.status != 0) return fail(onTheMpc("copy", from, r));
    return {};
}

}  // namespace zb
