#pragma once
// The plugin folder on the MPC's own file system, reached over SSH. Every
// operation is one remote shell command; contents pass through the
// command's standard input or output, so the MPC needs only a POSIX shell
// and cat, mkdir, mv, rm, cp and wc.
#include <string>

#include "device/target.h"
#include "mpc/ssh.h"

namespace zb {

class sshTarget : public target {
public:
    // base: the plugin folder's absolute "/"-separated path on the MPC.
    sshTarget(sshClientPtr c, std::string base) : c_(std::move(c)), base_(std::move(base)) {}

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

private:
    runResult runOn(const std::string& command, std::span<const std::uint8_t> input = {}, bool withInput = false);

    sshClientPtr c_;
    std::string base_;
};


}  // namespace zb
