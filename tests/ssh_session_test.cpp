// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "common/quote.h"
#include "mpc/ssh.h"
#include "platform/interrupt.h"
#include "support/mpc_sim.h"

using namespace zbtest;

namespace {

// These four texts are compared in full, so a change of wording in the program must be made here
// too.
const std::string addressMessage = "enter the MPC's IP address (for example 192.168.1.50)";
const std::string loginMessage =
    "the MPC refused the login. With developer mode, leave the password empty; if you set one, type it in";
const std::string sshOffMessage = "the MPC is on the network but SSH is off (developer mode)";
const std::string unreachableMessage = "can't reach the MPC at that address";

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The min keeps the
// line end inside the vector: with n = 1 the zero at index 0 is overwritten by '\n'. With n = 0
// the loops don't run.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(gen());
    // Runs of zero bytes and line ends, which text handling would mangle.
    for (std::size_t i = 0; i < n; i += 4099) v[i] = 0, v[std::min(n - 1, i + 1)] = '\n';
    return v;
}

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Gets a loopback port with no listener: the zero port in the address makes the kernel pick a free
// one, getsockname reads which, and the socket is closed without ever listening, so a connection
// there is refused at once.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(SshAddress, FormsAndPorts) {
    struct Case {
        std::string in, host;
        int port;
    };
    // Blanks, tabs and line ends around the address are dropped, and a missing port becomes 22. An
    // IPv6 address needs brackets to carry a port, since its own colons would be ambiguous; a zone
    // after '%' stays part of the host.
    for (const auto& c : std::vector<Case>{{" 192.168.1.50 ", "192.168.1.50", 22},
                                           {"\t192.168.1.50\n", "192.168.1.50", 22},
                                           {"192.168.1.50:2222", "192.168.1.50", 2222},
                                           {"fe80::1%2", "fe80::1%2", 22},
                                           {"[fe80::1]", "fe80::1", 22},
                                           {"[fe80::1%eth0]:2200", "fe80::1%eth0", 2200},
                                           {"::1", "::1", 22},
                                           {"mpc-live.local", "mpc-live.local", 22}}) {
        auto hp = zb::parseAddress(c.in);
        ASSERT_TRUE(hp) << c.in << ": " << hp.error().message;
        EXPECT_EQ(hp->host, c.host) << c.in;
        EXPECT_EQ(hp->port, c.port) << c.in;
    }
}

TEST(SshAddress, RefusedWithoutNetworkAccess) {
    TempDir tmp;
    // Ports must be numbers from 1 to 65535, so "ssh", 0 and 70000 are refused. A zone needs an
    // IPv6 address before it and a name after it, which rules out the last three entries.
    for (const std::string bad : {"", "   ", "192.168.1 .50", "192.168.1.50/24", "mpc_1", "root@192.168.1.50",
                                  "192.168.1.50:ssh", "192.168.1.50:0", "192.168.1.50:70000", ":22", "[]",
                                  "127.0.0.1:22:33", "%", "127.0.0.1%lo", "fe80::1%"}) {
        auto t0 = std::chrono::steady_clock::now();
        auto c = zb::dial(bad, "", tmp / "known_hosts");
        ASSERT_FALSE(c) << bad;
        EXPECT_EQ(c.error().message, addressMessage) << bad;
        // A refusal by the parser is immediate, while a real connection attempt could wait for
        // seconds; together with the absent known_hosts this shows that the text was refused
        // before dialling.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << bad;
    }
    EXPECT_FALSE(fs::exists(tmp / "known_hosts"));
}

TEST(SshExplain, Rules) {
    struct Case {
        std::string in, out;
    };
    // The known phrases are found anywhere in the text and in any letter case. A text that matches
    // none of them is kept whole behind "SSH failed: ", as in the last row.
    for (const auto& c : std::vector<Case>{
             {"ssh: unable to authenticate, no methods left", loginMessage},
             {"Unable to Authenticate as root", loginMessage},
             {"Connection refused", sshOffMessage},
             {"Timeout connecting to 10.0.0.9", unreachableMessage},
             {"connect: No route to host", unreachableMessage},
             {"Network is unreachable", unreachableMessage},
             {"no such host: Failed to resolve hostname x", unreachableMessage},
             {"Socket error: Connection Reset By Peer", "SSH failed: Socket error: Connection Reset By Peer"},
         }) {
        EXPECT_EQ(zb::explain(c.in), c.out) << c.in;
    }
}

TEST(SshQuote, OneShellWord) {
    // Nothing can be escaped inside single quotes, so a quote in the text closes the word, adds \'
    // and opens it again: it's becomes 'it', \' and 's' joined together. The empty string must
    // give '' or the argument would vanish from the command line.
    EXPECT_EQ(zb::shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(zb::shellQuote(""), "''");
    EXPECT_EQ(zb::shellQuote("a b$c`d`\n"), "'a b$c`d`\n'");
}

TEST(SshDial, RefusedPortSaysSshIsOff) {
    TempDir tmp;
    auto c = zb::dial("127.0.0.1:" + std::to_string(closedPort()), "", tmp / "known_hosts");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, sshOffMessage);
}

TEST(SshDial, UnansweredAddressTimesOutAfterEightSeconds) {
    ZB_REQUIRE_MPC_SIM();
    if (!haveTool("ip") || !haveTool("nft")) GTEST_SKIP() << "needs ip (iproute2) and nft (nftables)";
    Blackhole hole;
    ASSERT_TRUE(hole.error().empty()) << hole.error();
    TempDir tmp;
    auto t0 = std::chrono::steady_clock::now();
    auto c = zb::dial(hole.address(), "", tmp / "known_hosts");
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, unreachableMessage);
    // The lower bound matters because an immediate "No route to host" is explained with the same
    // message; only the time shows that the dial really waited for an answer.
    EXPECT_GE(took, std::chrono::seconds(7));
    EXPECT_LT(took, std::chrono::seconds(30));
}

class SshSim : public MpcSimSuite {
protected:
    void SetUp() override {
        MpcSimSuite::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function only, so it has to
        // be checked here before the simulator is used. GoogleTest then leaves out the test body,
        // which would otherwise dereference a null c_.
        if (IsSkipped() || HasFatalFailure()) return;
        auto c = zb::dial(sim().address(), "", knownHosts());
        ASSERT_TRUE(c) << c.error().message;
        c_ = std::move(*c);
    }
    zb::sshClientPtr c_;
};

TEST_F(SshSim, OutputErrorAndStatus) {
    auto r = zb::run(*c_, "printf x; echo oops >&2; exit 3");
    EXPECT_EQ(r.out, "x");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(r.status, 3);
    r = zb::run(*c_, "echo fine");
    EXPECT_EQ(r.out, "fine\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(SshSim, SignalGives128PlusItsNumber) {
    // $$ is the shell's own process id, so the command's shell dies by the signal and there is no
    // exit code to report. The results follow the shell convention: 143 for TERM and 137 for KILL.
    EXPECT_EQ(zb::run(*c_, "kill -TERM $$").status, 128 + 15);
    EXPECT_EQ(zb::run(*c_, "kill -KILL $$").status, 128 + 9);
}

TEST_F(SshSim, GnuOnlyFlagsFailAsOnTheMpc) {
    // Checks the simulator as much as the program: with GNU tools here, a command using flags the
    // MPC lacks would pass the tests and fail on the device.
    auto r = zb::run(*c_, "ls --version");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("BusyBox"), std::string::npos) << r.err;
}

TEST_F(SshSim, SmallInputMakesTheFile) {
    auto r = zb::run(*c_, "cat > /storage/ten", std::vector<std::uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(sim().dir() / "storage" / "ten"), "0123456789");
}

TEST_F(SshSim, BinaryInputAndOutputOfSeveralMegabytes) {
    // Input is held to a bound ahead of what the command read: one that
    // reads nothing for a while must still get it all.
    std::vector<std::uint8_t> data;
    for (const char* first : {"", "sleep 0.5; "}) {
        SCOPED_TRACE(first);
        // 6291579 bytes: the odd 123 at the end leaves a last piece that fills no round block
        // size. Both rounds use the same seed, so the file read back after the loop equals data
        // whichever round wrote it.
        data = randomBytes(6 * 1024 * 1024 + 123, 7);
        auto r = zb::run(*c_, std::string(first) + "cat > /storage/blob && wc -c < /storage/blob", data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(data.size()) + "\n");
        EXPECT_TRUE(readBytes(sim().dir() / "storage" / "blob") == data);
    }
    auto r = zb::run(*c_, "cat /storage/blob");
    ASSERT_EQ(r.status, 0) << r.err;
    // EXPECT_TRUE on the comparison instead of EXPECT_EQ, so that a mismatch doesn't print
    // megabytes of binary.
    EXPECT_TRUE(r.out == text(data));
}

TEST_F(SshSim, InputFromASource) {
    std::size_t sent = 0, total = 3'000'001;
    // The source is called until it returns 0, which means end of input. Given room for 777 bytes
    // each time, it gives 3861 full pieces and then the last 4, and the next call finds total -
    // sent at 0.
    zb::inputSource src = [&](std::span<std::uint8_t> buf) -> zb::Result<std::size_t> {
        // Odd piece sizes, as a file reader might give.
        std::size_t n = std::min<std::size_t>({buf.size(), 777, total - sent});
        // 777 is not a multiple of 251 (it leaves 24), so a lost, doubled or swapped piece shifts
        // the pattern and shows up in the samples below.
        for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>((sent + i) % 251);
        sent += n;
        return n;
    };
    auto r = zb::run(*c_, "cat > /storage/src", src);
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = readBytes(sim().dir() / "storage" / "src");
    ASSERT_EQ(got.size(), total);
    for (std::size_t i = 0; i < total; i += 99991) ASSERT_EQ(got[i], i % 251) << i;
}

TEST_F(SshSim, FailingSourceIsNotASuccess) {
    int calls = 0;
    zb::inputSource src = [&](std::span<std::uint8_t> buf) -> zb::Result<std::size_t> {
        // Three full buffers go out before the error, so the command has already read part of its
        // input. Its cat could end with status 0 once the input stops; the result must still be -1
        // with the source's own message.
        if (++calls > 3) return zb::fail("read zip: disk on fire");
        std::fill(buf.begin(), buf.end(), 'a');
        return buf.size();
    };
    auto r = zb::run(*c_, "cat > /dev/null", src);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("read zip: disk on fire"), std::string::npos) << r.err;
    // The error belongs to one command: the connection stays usable for the next.
    EXPECT_EQ(zb::run(*c_, "echo still").out, "still\n");
}

TEST_F(SshSim, CommandThatReadsNoInput) {
    auto r = zb::run(*c_, "echo hi");
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.status, 0);
    // Given a large input it never reads, it still ends with its own status.
    r = zb::run(*c_, "exit 4", randomBytes(4 * 1024 * 1024, 3));
    EXPECT_EQ(r.status, 4) << r.err;
    // An empty input must still be closed, or cat would wait for more and the run would not end.
    r = zb::run(*c_, "cat", std::span<const std::uint8_t>());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(SshSim, LargeErrorOutputBeforeOutputDoesNotStall) {
    // Output and error output share one SSH channel window, so a reader that waited for output
    // first would let 3 MB of error output fill it and block the command. The 1 MiB of input that
    // nobody reads must not hold up the reading either.
    auto r = zb::run(*c_, "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo", randomBytes(1 << 20, 5));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.size(), 3000000u);
    EXPECT_EQ(r.out.size(), 2000001u);
}

TEST_F(SshSim, FirstKeyIsRecordedOnce) {
    // SetUp's dial wrote this file. rfind with position 0 can match only at the start, so a result
    // of 0 means "starts with". A port other than 22 is recorded in the form [host]:port.
    auto line = readText(knownHosts());
    EXPECT_EQ(line.rfind("[127.0.0.1]:" + std::to_string(sim().port()) + " ssh-ed25519 ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    auto again = zb::dial(sim().address(), "", knownHosts());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(readText(knownHosts()), line);
}

TEST_F(SshSim, DroppedConnectionEndsEveryLaterStep) {
    std::thread dropper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sim().dropConnections();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = zb::run(*c_, "echo started; sleep 20; echo never");
    // Joined before the checks: a std::thread destroyed while still joinable ends the whole
    // process, so no ASSERT may return between its start and this line.
    dropper.join();
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.err.empty());
    auto later = zb::run(*c_, "echo hi");
    EXPECT_EQ(later.status, -1);
    EXPECT_FALSE(later.err.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST(SshLogin, Passwords) {
    ZB_REQUIRE_MPC_SIM();
    struct Case {
        bool kbdintOnly;
        std::string typed;
        bool ok;
    };
    // The same three outcomes are expected whether or not the server is set to kbdintOnly. The
    // folder for known_hosts is made anew in each round, because each round's simulator may have
    // another host key.
    for (bool kbdint : {false, true}) {
        MpcSimOptions o;
        o.password = "s3cret 'x'";
        o.kbdintOnly = kbdint;
        MpcSim sim(o);
        ASSERT_TRUE(sim.running()) << sim.error();
        TempDir tmp;
        // The blank and quotes in the password must reach the server unchanged. The empty password
        // is refused here because one is set, with the same message as a wrong one.
        for (const auto& c : std::vector<Case>{{kbdint, "s3cret 'x'", true}, {kbdint, "wrong", false}, {kbdint, "", false}}) {
            auto cl = zb::dial(sim.address(), c.typed, tmp / "known_hosts");
            if (c.ok) {
                ASSERT_TRUE(cl) << "kbdint " << kbdint << ": " << cl.error().message;
                EXPECT_EQ(zb::run(**cl, "echo in").out, "in\n");
            } else {
                ASSERT_FALSE(cl) << "kbdint " << kbdint << " typed " << c.typed;
                EXPECT_EQ(cl.error().message, loginMessage);
            }
        }
    }
}

TEST(SshLogin, ChangedHostKeyIsRefused) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir tmp;
    // The folder "lib" doesn't exist yet, so the first dial has to create it to record the key.
    auto kh = tmp / "lib" / "known_hosts";
    ASSERT_TRUE(zb::dial(sim.address(), "", kh));
    auto recorded = readText(kh);
    ASSERT_TRUE(sim.restart({}, true)) << sim.error();
    auto c = zb::dial(sim.address(), "", kh);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message.rfind("SSH failed: the MPC's host key has changed", 0), 0u) << c.error().message;
    // A refused key must leave the file as it was; if it replaced the old entry, the next dial
    // would accept it without a word.
    EXPECT_EQ(readText(kh), recorded);
}

// The refusal names the host's entry as it stands in the file and the new
// key as ssh-keygen shows the server's own key file; the caller that asks
// is told both, one that doesn't ask is not hurt.
TEST(SshLogin, ChangedHostKeyNamesItsEntryAndTheNewKey) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir tmp;
    auto kh = tmp / "known_hosts";
    // Filled beforehand to show that a successful dial doesn't write to it.
    zb::changedHostKey untouched{"x", "y"};
    ASSERT_TRUE(zb::dial(sim.address(), "", kh, {.confirmed = {}, .changed = &untouched}));
    EXPECT_EQ(untouched.name, "x");
    const std::string entry = "[127.0.0.1]:" + std::to_string(sim.port());
    ASSERT_TRUE(readText(kh).starts_with(entry + " ")) << readText(kh);

    ASSERT_TRUE(sim.restart({}, true)) << sim.error();
    // Run on this machine, not over SSH, to get the fingerprint from a source independent of the
    // code under test.
    auto keygen = run({"ssh-keygen", "-l", "-f", (sim.dir() / "sim" / "ssh_host_ed25519_key.pub").string()});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    // "256 SHA256:... mpc-sim (ED25519)"
    std::string bits, fingerprint;
    std::istringstream(keygen.out) >> bits >> fingerprint;
    ASSERT_TRUE(fingerprint.starts_with("SHA256:")) << keygen.out;

    const std::string message = "SSH failed: the MPC's host key has changed; if this MPC was reset, remove the line for " +
                                entry + " from " + kh.string();
    zb::changedHostKey changed;
    // The blank before the address checks that the entry name is built from the parsed address, so
    // that it matches the line in the file.
    auto c = zb::dial(" " + sim.address(), "", kh, {.confirmed = {}, .changed = &changed});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, message);
    EXPECT_EQ(changed.name, entry);
    EXPECT_EQ(changed.fingerprint, fingerprint);
    auto quiet = zb::dial(sim.address(), "", kh);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error().message, message);
}

// A host with no key recorded, whose key a user confirmed: only that key
// is recorded; another is refused, told as a changed key, and not recorded.
TEST(SshLogin, AFirstKeyMustBeTheConfirmedOne) {
    ZB_REQUIRE_MPC_SIM();
    MpcSim sim;
    ASSERT_TRUE(sim.running()) << sim.error();
    TempDir tmp;
    auto kh = tmp / "known_hosts";
    auto keygen = run({"ssh-keygen", "-l", "-f", (sim.dir() / "sim" / "ssh_host_ed25519_key.pub").string()});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    std::string bits, fingerprint;
    std::istringstream(keygen.out) >> bits >> fingerprint;
    // An SHA-256 hash is 32 bytes, which is 43 characters in base64 without padding. So this has
    // the form of a real fingerprint and is refused for not matching, not for being malformed.
    const std::string other = "SHA256:" + std::string(43, 'A');

    zb::changedHostKey changed;
    // The refusal has to be tried first: once a key is recorded for the host, the confirmed
    // fingerprint no longer decides.
    auto refused = zb::dial(sim.address(), "", kh, {.confirmed = other, .changed = &changed});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "SSH failed: the MPC's host key changed again: it is not the key you confirmed (" + other + ")");
    EXPECT_EQ(changed.name, "[127.0.0.1]:" + std::to_string(sim.port()));
    EXPECT_EQ(changed.fingerprint, fingerprint);
    EXPECT_FALSE(fs::exists(kh));

    ASSERT_TRUE(zb::dial(sim.address(), "", kh, {.confirmed = fingerprint, .changed = nullptr}));
    EXPECT_TRUE(readText(kh).starts_with(changed.name + " ssh-ed25519 ")) << readText(kh);
    // Recorded: from here on the file decides.
    ASSERT_TRUE(zb::dial(sim.address(), "", kh, {.confirmed = other, .changed = nullptr}));
}

TEST_F(SshSim, SilentCommandIsGivenUpAfterTheIdleLimit) {
    // Silence shorter than the limit is fine; a command that never answers
    // ends the connection with a message saying so.
    c_->setIdleLimit(std::chrono::milliseconds(3000));
    auto r = zb::run(*c_, "sleep 0.5; echo late");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "late\n");
    c_->setIdleLimit(std::chrono::milliseconds(400));
    // The limit counts from the last data, so "started" arrives and is kept in out, and the
    // silence after it ends the run.
    r = zb::run(*c_, "echo started; sleep 60; echo never");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_NE(r.err.find("nothing came from the MPC for 0.4 seconds, so the connection was closed"), std::string::npos)
        << r.err;
    EXPECT_FALSE(c_->isOpen());
    // Closing is final for this client: a later run fails at once with -1 instead of connecting
    // again.
    r = zb::run(*c_, "echo again");
    EXPECT_EQ(r.status, -1);
}

TEST_F(SshSim, CommandThatNeverStartsIsGivenUp) {
    // The MPC hangs between two commands: the next one's session never
    // opens, and the wait for it ends at the idle limit as any silence does.
    ASSERT_EQ(zb::run(*c_, "true").status, 0);
    // Lets the simulator go on when the scope ends, also when an assertion returns early. It is
    // declared before the pause, so there is no way out that leaves the simulator paused.
    struct resumed {
        zbtest::MpcSim& sim;
        ~resumed() { sim.pauseConnections(false); }
    } later{sim()};
    sim().pauseConnections(true);
    c_->setIdleLimit(std::chrono::milliseconds(400));
    auto r = zb::run(*c_, "echo never");
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("nothing came from the MPC for 0.4 seconds, so the connection was closed"), std::string::npos)
        << r.err;
    EXPECT_FALSE(c_->isOpen());
}

// Ctrl+C while nothing comes from the MPC ends the wait within seconds,
// not at the idle limit. In a process of its own, as the console is: the
// interrupt stays set for the rest of a process.
TEST_F(SshSim, InterruptEndsASilentWait) {
    // Built before the fork, so parent and child agree on the name, and the process id keeps a
    // file left by another run from being taken for this one.
    const std::string marker = "waiting-" + std::to_string(::getpid());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Must come before the dial and the command: without a handler SIGINT would kill the
        // child, and the WIFEXITED check below would fail.
        zb::watchInterrupts();
        // The child dials for itself, since using the inherited c_ would put two processes on one
        // socket and one cipher state. It leaves by _exit so that the test runner's cleanup
        // doesn't run twice: 0 for interrupted, 1 for another ending, 2 for no connection.
        auto c = zb::dial(sim().address(), "", knownHosts());
        if (!c) ::_exit(2);
        // The idle limit as shipped: a wait that only it ends takes a minute
        // and ends with its own words.
        auto r = zb::run(**c, "touch /tmp/" + marker + "; sleep 300");
        ::_exit(r.status == -1 && r.err.find("interrupted") != std::string::npos ? 0 : 1);
    }
    const fs::path waiting = sim().root() / "tmp" / marker;
    // Waits up to 1200 times 50 ms, one minute, for the file the command touches before it sleeps.
    // A signal sent earlier could hit the dial instead of the silent wait.
    for (int i = 0; i < 1200 && !fs::exists(waiting); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(waiting)) << "the command never started on the MPC";
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run did not end as interrupted";
}

TEST_F(SshSim, OutputPastItsLimitIsCut) {
    // The command never ends by itself, so the run returns only because the limit stops it. The
    // first 1000 bytes are kept.
    auto r = zb::runAtMost(*c_, "cat /dev/zero", 1000);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.tooLong);
    EXPECT_EQ(r.out.size(), 1000u);
    // The connection goes on.
    r = zb::runAtMost(*c_, "printf 12345", 5);
    EXPECT_EQ(r.status, 0);
    // Five bytes with a limit of five: reaching the limit is allowed, and only a byte beyond it
    // counts as too long.
    EXPECT_FALSE(r.tooLong);
    EXPECT_EQ(r.out, "12345");
}
