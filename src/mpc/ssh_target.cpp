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

// A kept shell silent this long is stuck, not slow: its commands each touch
// one file, and a dead link ends sooner through keepalive.
constexpr std::chrono::seconds maxSilence{60};

Error onTheMpc(const char* what, const std::string& name, const runResult& r) {
    return Error{std::string("can't ") + what + " " + name + " on the MPC: " + trimmed(r.err)};
}

struct answer {
    std::string text;  // what came before the answer line
    // 'H' started, 'W' content taken, 'S' status, 'X' status and the shell ended
    char kind = 0;
    int status = -1;
};

bool oneLine(const std::string& s) { return s.find('\n') == std::string::npos; }

// The kept shell. Requests come as lines read by read, which takes nothing
// past its line, so no byte of a request or a content is ever run as a
// command and nothing needs quoting. A content follows its request at once,
// then "go": dd takes exactly the content's bytes, in blocks, and reads no
// further, so the "go" proves the content all came. A broken link ends the
// input early; without the "go" the part is removed rather than moved. A dd
// that failed may have left bytes unread, so the shell ends rather than read
// on. SIGPIPE is ignored so that a gone reader can't kill the shell before
// it has removed its temporary file.
constexpr std::string_view keptShellScript = R"(trap '' PIPE
say() { printf '\n%s %s\n' "$zt" "$*"; }
take() { dd bs=65536 count="$1" iflag=fullblock,count_bytes 2>/dev/null; }
printf abcdef | { take 3; printf '|'; cat; }
say H
while IFS= read -r zop; do
  case $zop in
  w)
    IFS= read -r zd && IFS= read -r zp && IFS= read -r zn || exit 1
    zf="$zp.tmp"
    if { [ -d "$zd" ] || mkdir -p "$zd"; } 2>&1 && { true >"$zf"; } 2>&1; then
      if take "$zn" >"$zf"; then
        if IFS= read -r zgo && [ "$zgo" = go ]; then
          mv -f "$zf" "$zp" 2>&1; zr=$?
          [ "$zr" = 0 ] || rm -f "$zf"
        else
          rm -f "$zf"; exit 1
        fi
      else
        zr=$?; rm -f "$zf"; say X "$zr"; exit "$zr"
      fi
    else
      zr=$?; take "$zn" >/dev/null && IFS= read -r zgo && [ "$zgo" = go ] || exit 1
    fi
    say S "$zr";;
  r)
    IFS= read -r zp || exit 1
    rm -f "$zp" 2>&1; say S "$?";;
  c)
    IFS= read -r zs && IFS= read -r zp || exit 1
    zf="$zp.tmp"
    { cp -f "$zs" "$zf" && mv -f "$zf" "$zp"; } 2>&1 || { rm -f "$zf"; false; }
    say S "$?";;
  *) exit 1;;
  esac
done
)";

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
    if ((a.kind == 'S' || a.kind == 'X') && line.size() > 2) {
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
    // dd reads exactly a count of bytes; without it contents go the old way.
    bool exactRead = false;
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
    std::uint8_t raw[8];
    if (!secureRandom(raw, sizeof raw)) return nullptr;
    const std::string token = "zb" + hexLower(raw, sizeof raw);
    auto io = openStream(*c_, keptShellCommand(token));
    if (!io) {
        // A connection that is still up just won't give us one: stop asking.
        noShell_ = linkUp(*c_);
        return nullptr;
    }
    auto r = (*io)->readThrough(token + " ", maxSilence);
    auto a = parse(r, token);
    if (!r.complete || a.kind != 'H') {
        noShell_ = linkUp(*c_);
        return nullptr;
    }
    sh_ = std::make_unique<shell>(shell{std::move(*io), token, a.text == "abc|def"});
    return sh_.get();
}

std::string sshTarget::keptShellCommand(const std::string& token) {
    return "zt=" + shellQuote(token) + "\n" + std::string(keptShellScript);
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

// One request that answers with a status line; anything short of that
// ends the shell, since what it read or will read is no longer known.
runResult sshTarget::shellRun(const std::string& request) {
    shell* sh = sh_.get();
    const std::size_t errBefore = sh->io->err().size();
    auto broken = [&](std::string text, const std::string& why) {
        text += sh->io->err().substr(errBefore);
        if (!text.empty() && text.back() != '\n') text += '\n';
        sh_.reset();
        return runResult{"", text + why, -1};
    };
    if (auto st = sh->io->send(request); !st) return broken("", st.error().message);
    auto r = sh->io->readThrough(sh->token + " ", maxSilence);
    if (!r.complete) return broken(r.out, r.why);
    auto a = parse(r, sh->token);
    if (a.kind != 'S') return broken(a.text, "the MPC's shell answered out of turn");
    return runResult{"", a.text, a.status};
}

runResult sshTarget::shellWrite(const std::string& path, const Bytes& content) {
    shell* sh = sh_.get();
    const std::size_t errBefore = sh->io->err().size();
    auto broken = [&](std::string text, const std::string& why) {
        text += sh->io->err().substr(errBefore);
        if (!text.empty() && text.back() != '\n') text += '\n';
        sh_.reset();
        return runResult{"", text + why, -1};
    };
    const std::string request = "w\n" + slashDir(path) + "\n" + path + "\n" + std::to_string(content.size()) + "\n";
    auto sent = sh->io->send(request);
    if (sent) sent = sh->io->send(content);
    if (sent) sent = sh->io->send(std::string_view("go\n"));
    // Also after a failed send: a shell that ended early still says why.
    auto r = sh->io->readThrough(sh->token + " ", maxSilence);
    if (!r.complete) return broken(r.out, sent ? r.why : sent.error().message);
    auto a = parse(r, sh->token);
    if (a.kind == 'X') {
        // dd's words on a full disk vary and may be lost; cat says what the
        // user can act on, so the failed file goes again the old way.
        sh_.reset();
        return runOn(writeCommand(path, content.size()), content, true);
    }
    if (!sent) return broken(a.text, sent.error().message);
    if (a.kind != 'S') return broken(a.text, "the MPC's shell answered out of turn");
    return runResult{"", a.text, a.status};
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
    shell* sh = oneLine(*path) ? keptShell() : nullptr;
    auto r = sh && sh->exactRead ? shellWrite(*path, content) : runOn(writeCommand(*path, content.size()), content, true);
    if (r.status != 0) return fail(onTheMpc("write", name, r));
    return {};
}

Status sshTarget::remove(const std::string& name) {
    auto path = p(name);
    if (!path) return fail(path.error());
    auto r = oneLine(*path) && keptShell() ? shellRun("r\n" + *path + "\n") : runOn("rm -f " + shellQuote(*path));
    if (r.status != 0) return fail(onTheMpc("remove", name, r));
    return {};
}

Status sshTarget::copyFile(const std::string& from, const std::string& to) {
    auto src = p(from);
    if (!src) return fail(src.error());
    auto dst = p(to);
    if (!dst) return fail(dst.error());
    auto r = oneLine(*src) && oneLine(*dst) && keptShell() ? shellRun("c\n" + *src + "\n" + *dst + "\n")
                                                           : runOn(copyCommand(*src, *dst));
    if (r.status != 0) return fail(onTheMpc("copy", from, r));
    return {};
}

}  // namespace zb
