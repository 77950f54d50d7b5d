// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated MPC for the tests: tests/mpc-sim/mpc-sim run from C++, one
// real sshd per instance in a temp folder of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "watchdog.h"

namespace zbtest {

struct MpcSimOptions {
    std::string password;  // root's; empty as on the MPC
    std::string arch = "aarch64";
    std::string drives = "storage nvme sdcard";
    std::string storageSize;  // e.g. "2m": /storage is a tmpfs that small
    bool kbdintOnly = false;
    // "busybox" as on the MPC, or "gnu": dash, Debian's coreutils and
    // Info-ZIP's unzip, as on other Linux devices.
    std::string tools = "busybox";
};

// The kinds of tools a simulated MPC can have, for suites that run on each.
inline const std::vector<std::string> mpcToolKinds = {"busybox", "gnu"};

// Why the simulated MPC can't run on this machine, or "" when it can.
std::string mpcSimUnavailable();

// Skips the current test, saying why, when the machine can't run it.
#define ZB_REQUIRE_MPC_SIM()                                                   \
    do {                                                                       \
        if (auto why = ::zbtest::mpcSimUnavailable(); !why.empty()) GTEST_SKIP() << why; \
    } while (0)

class MpcSim {
public:
    explicit MpcSim(MpcSimOptions o = {});
    ~MpcSim();
    MpcSim(const MpcSim&) = delete;
    MpcSim& operator=(const MpcSim&) = delete;

    bool running() const { return port_ > 0; }
    // What went wrong when it did not start.
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Host-side folders bound into the MPC: dir() / "storage", "media"...
    const fs::path& dir() const { return tmp_.path(); }
    // The MPC's own view of its file system (also a tmpfs /storage).
    fs::path root() const;

    void stop();
    // Starts again on the same port, with a new host key if asked.
    bool restart(const MpcSimOptions& o, bool newKey);
    // Kills the server side of every open connection, as if the link broke.
    void dropConnections();
    // Stops (or lets go on) the server side of every open connection and
    // what its commands run, as an MPC that hangs: the link stays up, and
    // nothing comes.
    void pauseConnections(bool paused);

private:
    bool start(const MpcSimOptions& o, int port, bool newKey);
    // sshd's listener, as the host numbers it; "" when it is not running.
    std::string listenerPid() const;

    TempDir tmp_;
    int port_ = 0;
    std::string error_;
    OnHang stopOnHang_{[this] { stop(); }};
};

// A test suite whose tests share one simulated MPC and one known_hosts
// file; its tests skip, saying why, where the machine can't run it.
class MpcSimSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!mpcSimUnavailable().empty()) return;
        sim_ = std::make_unique<MpcSim>();
        keys_ = std::make_unique<TempDir>();
    }
    static void TearDownTestSuite() {
        sim_.reset();
        keys_.reset();
    }
    void SetUp() override {
        ZB_REQUIRE_MPC_SIM();
        ASSERT_TRUE(sim_->running()) << sim_->error();
    }
    static MpcSim& sim() { return *sim_; }
    static fs::path knownHosts() { return keys_->path() / "known_hosts"; }

    // A stream to the MPC that stalls ends the test with a message.
    Watchdog hang_{"this test's exchanges with the simulated MPC to end", std::chrono::seconds(120)};

private:
    static inline std::unique_ptr<MpcSim> sim_;
    static inline std::unique_ptr<TempDir> keys_;
};

// An address on this machine that never answers: a veth into a network
// namespace of our own whose firewall drops everything.
class Blackhole {
public:
    Blackhole();
    ~Blackhole();
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    std::string name_;
    std::string address_;
    std::string error_;
};

}  // namespace zbtest
