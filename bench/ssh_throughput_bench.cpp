// SPDX-License-Identifier: GPL-3.0-or-later
// Splits the cost of an SSH write into its two parts, against the simulated
// MPC: the fixed cost of one remote command (session open, exec, exit
// status, close) and the throughput of one large standard input stream.
// OpenSSH's own client does the same stream as a yardstick. Also the first
// command after the login and the first stream of a connection. Prints the
// algorithms the connection agreed on. Needs root, sshd, busybox.
//
//   ssh_throughput_bench [MB] [commands]
#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mpc/ssh.h"
#include "mpc/ssh_target.h"
#include "support/bench_support.h"

namespace fs = std::filesystem;
using namespace zb::bench;

namespace {

using clock_ = std::chrono::steady_clock;

void must(const zb::runResult& r, const char* what) {
    if (r.status != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", what, r.status, r.err.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mb = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 60;
    int commands = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    if (!runsAsRoot("ssh_throughput_bench")) return 0;
    fs::path tmp = makeTempDir("/tmp/zb-ssh-throughput-XXXXXX");
    if (tmp.empty()) return 1;
    simulatedMpc mpc(tmp / "mpc");
    if (!mpc.start()) return 1;

    auto t0 = clock_::now();
    auto c = mpc.dial(tmp / "known_hosts");
    if (!c) return 1;
    double dialS = since(t0);
    ssh_session s = c->session();
    std::printf("dial                               %8.1f ms\n", dialS * 1e3);
    std::printf("kex %s; out %s / %s; in %s / %s\n", ssh_get_kex_algo(s), ssh_get_cipher_out(s), ssh_get_hmac_out(s),
                ssh_get_cipher_in(s), ssh_get_hmac_in(s));

    // The first command after the login waits for sshd's host keys to be
    // acknowledged; then the first large stream on a connection, which
    // grows sshd's buffers, with one 3.4 MB replaced wavetable's worth.
    {
        auto t = clock_::now();
        must(zb::run(*c, "true"), "first");
        std::printf("first command after the login      %8.1f ms\n", since(t) * 1e3);
        auto fresh = mpc.dial(tmp / "known_hosts");
        if (!fresh) return 1;
        must(zb::run(*fresh, "true"), "first");
        std::vector<std::uint8_t> slot(3400 * 1000, 's');
        t = clock_::now();
        must(zb::run(*fresh, "cat > /dev/null", slot), "first stream");
        double first = since(t);
        t = clock_::now();
        must(zb::run(*fresh, "cat > /dev/null", slot), "second stream");
        std::printf("first 3.4 MB stream of a connection %7.1f ms (the next: %.1f ms)\n", first * 1e3, since(t) * 1e3);
    }

    // (a) Fixed cost of a remote command, without and with the shell's own work.
    {
        auto t = clock_::now();
        for (int i = 0; i < commands; ++i) must(zb::run(*c, "true"), "true");
        std::printf("run of \"true\"                      %8.2f ms each (%d)\n", since(t) * 1e3 / commands, commands);
    }
    {
        std::vector<std::uint8_t> small(1024, 'x');
        auto t = clock_::now();
        for (int i = 0; i < commands; ++i) must(zb::run(*c, "cat > /dev/null", small), "cat");
        std::printf("run of cat with 1 KB input         %8.2f ms each\n", since(t) * 1e3 / commands);
    }
    {
        zb::Bytes small(1024, 'x');
        std::string cmd = zb::sshTarget::writeCommand("/storage/bench/f.bin", small.size());
        auto t = clock_::now();
        for (int i = 0; i < commands; ++i) must(zb::run(*c, cmd, small), "write");
        std::printf("write command in a session, 1 KB   %8.2f ms each\n", since(t) * 1e3 / commands);
    }
    // The target as the writer uses it, on a connection of its own.
    auto tc = mpc.dial(tmp / "known_hosts");
    if (!tc) return 1;
    zb::sshTarget target(std::move(tc), "/storage/bench/plugin");
    auto mustOk = [](const zb::Status& st, const char* what) {
        if (!st) {
            std::fprintf(stderr, "%s: %s\n", what, st.error().message.c_str());
            std::exit(1);
        }
    };
    {
        zb::Bytes small(1024, 'x');
        mustOk(target.write("f.bin", small), "target write");  // starts its shell
        auto t = clock_::now();
        for (int i = 0; i < commands; ++i) mustOk(target.write("f.bin", small), "target write");
        std::printf("target write, 1 KB                 %8.2f ms each\n", since(t) * 1e3 / commands);
        t = clock_::now();
        for (int i = 0; i < commands; ++i) mustOk(target.remove("gone.bin"), "target remove");
        std::printf("target remove                      %8.2f ms each\n", since(t) * 1e3 / commands);
    }

    // (b) One large stream.
    std::vector<std::uint8_t> big(mb << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    for (int round = 0; round < 2; ++round) {
        double cpu0 = cpuSeconds();
        auto t = clock_::now();
        must(zb::run(*c, "cat > /dev/null", big), "stream");
        double wall = since(t), cpu = cpuSeconds() - cpu0;
        std::printf("run, %zu MB to cat > /dev/null     %8.1f MB/s (%.2f s, client CPU %.2f s)\n", mb,
                    double(big.size()) / 1e6 / wall, wall, cpu);
    }
    {
        std::vector<std::uint8_t> wavLike(600 * 1024, 'w');
        int n = std::max<int>(1, int(big.size() / wavLike.size()));
        std::string cmd = zb::sshTarget::writeCommand("/storage/bench/w.bin", wavLike.size());
        auto t = clock_::now();
        for (int i = 0; i < n; ++i) must(zb::run(*c, cmd, wavLike), "write");
        double wall = since(t);
        std::printf("write command in a session, %d x 600 KB %5.1f MB/s (%.2f s)\n", n,
                    double(n) * double(wavLike.size()) / 1e6 / wall, wall);
        zb::Bytes wav(wavLike.begin(), wavLike.end());
        t = clock_::now();
        for (int i = 0; i < n; ++i) mustOk(target.write("w.bin", wav), "target write");
        wall = since(t);
        std::printf("target write, %d x 600 KB          %8.1f MB/s (%.2f s)\n", n,
                    double(n) * double(wav.size()) / 1e6 / wall, wall);
    }
    {
        // The files of a full library write, without the drawing: per slot
        // a 2 MB WAV, a picture strip of about 1 MB twice and four buttons.
        zb::Bytes wav(2097196, 'w'), strip(950 * 1024, 'p'), button(2440, 'b');
        double cpu0 = cpuSeconds();
        auto t = clock_::now();
        for (int slot = 0; slot < 30; ++slot) {
            std::string id = std::to_string(slot);
            mustOk(target.write("../ZOLT Wavetables/U" + id + ".wav", wav), "wav");
            mustOk(target.write("../ZOLT Wavetables/Pictures/wt" + id + ".png", strip), "strip");
            mustOk(target.write("Plugin Skins/wt" + id + ".png", strip), "strip");
            for (int k = 0; k < 2; ++k) {
                mustOk(target.write("../ZOLT Wavetables/Pictures/b" + id + "-" + std::to_string(k) + ".png", button),
                       "button");
                mustOk(target.write("Plugin Skins/b" + id + "-" + std::to_string(k) + ".png", button), "button");
            }
        }
        double wall = since(t);
        std::printf("target, the 210 files of 30 slots   %7.2f s (%.1f MB/s, client CPU %.2f s)\n", wall,
                    30 * double(wav.size() + 2 * strip.size() + 4 * button.size()) / 1e6 / wall, cpuSeconds() - cpu0);
    }
    target.close();
    c->close();

    // Yardstick: OpenSSH's client with the same stream.
    fs::path blob = tmp / "blob";
    {
        FILE* f = std::fopen(blob.c_str(), "wb");
        std::fwrite(big.data(), 1, big.size(), f);
        std::fclose(f);
    }
    std::string sshOpts = mpc.openssh("-p");
    for (std::string cipher : {"", "aes128-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
        std::string opt = cipher.empty() ? "" : " -c " + cipher;
        auto t = clock_::now();
        int rc = std::system(("ssh " + sshOpts + opt + " root@127.0.0.1 'cat > /dev/null' < " + q(blob)).c_str());
        double wall = since(t);
        std::printf("OpenSSH ssh%-31s %8.1f MB/s (%.2f s, with its login)%s\n", opt.c_str(),
                    double(big.size()) / 1e6 / wall, wall, rc == 0 ? "" : " FAILED");
    }
    {
        auto t = clock_::now();
        int n = 0;
        for (; n < 20; ++n)
            if (std::system(("ssh " + sshOpts + " root@127.0.0.1 true").c_str()) != 0) break;
        std::printf("OpenSSH ssh ... true, new login    %8.2f ms each\n", since(t) * 1e3 / std::max(1, n));
    }

    mpc.stop();
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
