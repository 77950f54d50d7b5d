#include "mpc/ssh_target.h"

#include <cctype>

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
