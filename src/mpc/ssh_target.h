#pragma once
// The plugin folder on the MPC's own file system, reached over SSH. Every
// operation is one remote shell command; contents pass through the
// command's standard input or output, so the MPC needs only a POSIX shell
// and cat, mkdir, mv, rm, cp and wc.
//
// Writes, removals and copies go to one shell kept running for the whole
// connection: a session, a shell and its forks for every file cost far more
// on the MPC than the transfer itself. Where that shell can't run, its dd
// can't read an exact byte count, or a name holds a line break, a command
// has a session of its own as before.
#include <memory>
#include <string>

#include "device/target.h"
#include "mpc/ssh.h"

namespace zb {

class sshTarget : public target {
public:
    // base: the plugin folder's absolute "/"-separated path on the MPC.
    sshTarget(sshClientPtr c, std::string base);
    ~sshTarget() override;

    void close() override;
    Status copyFile(const std::string& from, const std::string& to) override;
    Result<Bytes> read(const std::string& name) override;
    Status remove(const std::string& name) override;
    std::string where() const override { return "the MPC: " + base_; }
    Status write(const std::string& name, const Bytes& content) override;

    // The name resolved lexically against the base, or the refusal of a
    // name that leaves the folder holding the plugin folder.
    Result<std::string> p(const std::string& name) const;

    // The commands, exactly as they go to the MPC.
    static std::string writeCommand(const std::string& path, std::size_t size);
    static std::string copyCommand(const std::string& from, const std::string& to);

    // The kept shell: a loop that reads requests as plain lines (never as
    // commands) and starts each of its answer lines with token.
    static std::string keptShellCommand(const std::string& token);

private:
    struct shell;

    runResult runOn(const std::string& command, std::span<const std::uint8_t> input = {}, bool withInput = false);
    // The kept shell, started on first use; null when there is none.
    shell* keptShell();
    runResult shellRun(const std::string& request);
    runResult shellWrite(const std::string& path, const Bytes& content);

    sshClientPtr c_;
    std::string base_;
    std::unique_ptr<shell> sh_;  // after c_: it must end before the client
    bool noShell_ = false;
};


}  // namespace zb
