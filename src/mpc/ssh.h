// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SSH to the MPC in developer mode: user "root", password then
// keyboard-interactive login, the host key pinned on first use, and one
// shell command per session. A command during which no byte goes either way
// for the client's idle limit is given up, its processes on the MPC ended
// while the link still answers, and the connection closed, so a command
// that never ends (a FIFO read by cat) can't hang the program or stay on
// the MPC.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

struct ssh_session_struct;

namespace zb {

// One open connection. The destructor closes it; close() may come earlier.
class sshClient {
public:
    explicit sshClient(ssh_session_struct* s, std::string address) : s_(s), address_(std::move(address)) {}
    ~sshClient();
    sshClient(const sshClient&) = delete;
    sshClient& operator=(const sshClient&) = delete;

    void close();
    bool isOpen() const { return s_ != nullptr; }
    // host:port as dialled ([host]:port for IPv6).
    const std::string& address() const { return address_; }
    ssh_session_struct* session() const { return s_; }

    // How long a command may go without a byte in either direction.
    std::chrono::milliseconds idleLimit() const { return idle_; }
    void setIdleLimit(std::chrono::milliseconds idle) { idle_ = idle; }

    // What was learnt about the MPC on this connection (its tools), by name,
    // so it is asked once per connection.
    std::map<std::string, std::string>& facts() { return facts_; }

private:
    ssh_session_struct* s_;
    std::string address_;
    // Silent steps measured on the simulated MPC take well under a second
    // (unzip of a batch, sha256sum of a 2 MB file); a slow MPC gets many
    // times that.
    std::chrono::milliseconds idle_ = std::chrono::seconds(60);
    std::map<std::string, std::string> facts_;
};

using sshClientPtr = std::unique_ptr<sshClient>;

struct hostPort {
    std::string host;
    int port = 22;
};

// What dial connects to, or the address error. Touches no network.
Result<hostPort> parseAddress(std::string_view address);

// known_hosts in the library folder.
std::filesystem::path knownHostsIn(const std::filesystem::path& libraryFolder);

// A key the MPC showed that differs from the one recorded for it.
struct changedHostKey {
    // The host as known_hosts names it: "192.168.1.50", "[127.0.0.1]:2222".
    std::string name;
    // The new key's SHA-256 as ssh-keygen -l shows it: "SHA256:" and
    // unpadded Base64.
    std::string fingerprint;
};

// What a caller beside known_hosts tells dial of host keys, and learns.
struct hostKeyTerms {
    // The fingerprint of the one key a host with none recorded may show, as
    // a user confirmed it; empty: the first key shown is recorded.
    std::string confirmed;
    // Filled in when the key shown differs from the recorded or confirmed
    // one; left alone otherwise.
    changedHostKey* changed = nullptr;
};

// Opens a connection as root; errors are worded for the user. Host keys are
// checked against, and first keys recorded in, the OpenSSH-format file
// knownHosts. A key that differs from the recorded one refuses the
// connection with a message naming the file and the host's entry in it; one
// that differs from the confirmed one is refused and not recorded.
Result<sshClientPtr> dial(std::string_view address, const std::string& password,
                          const std::filesystem::path& knownHosts, const hostKeyTerms& terms = {});

// The user's message for an error text of the SSH client.
std::string explain(std::string_view sshError);

struct runResult {
    std::string out;
    std::string err;
    // The remote exit status, 128 + signal number, or -1 when the command
    // failed to run or no status came (the reason is then appended to err).
    int status = -1;
    // The output (or a flood on standard error) went past the limit and
    // the command was given up (status -1).
    bool tooLong = false;
};

// Fills buf with the next piece of standard input; 0 at the end.
using inputSource = std::function<Result<std::size_t>(std::span<std::uint8_t> buf)>;

// Runs one shell command in a session of its own. Never fails by itself:
// the status and err tell what happened.
runResult run(sshClient& c, const std::string& command);
runResult run(sshClient& c, const std::string& command, std::span<const std::uint8_t> input);
runResult run(sshClient& c, const std::string& command, const inputSource& input);
// As above, giving up once the output passes maxOut bytes.
runResult run(sshClient& c, const std::string& command, const inputSource& input, std::size_t maxOut);
// As run without input, giving up once the output passes maxOut bytes.
runResult runAtMost(sshClient& c, const std::string& command, std::size_t maxOut);
// Runs script, a single compound command ({ ...; }): as the command itself
// when short, else by the remote shell reading it from standard input, so
// its length is bounded by the MPC's memory rather than its argument list;
// gives up past maxOut bytes. The script reads nothing from its input.
runResult runScript(sshClient& c, const std::string& script, std::size_t maxOut);

}  // namespace zb
