// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/ssh.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/debug_log.h"
#include "mpc/channel_flow.h"
#include "mpc/known_hosts.h"
#include "mpc/libssh.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/net.h"

namespace zb {

namespace fs = std::filesystem;

namespace {

// Only called once a session exists, that is after dial() found libssh.
const libsshFunctions& api() { return **libssh(); }

constexpr long connectTimeoutSeconds = 8;
// A server that keeps asking questions never lets us in.
constexpr int maxKbdintRounds = 8;
// No command of ours has more to say on standard error than this; a flood
// there must not fill the memory either.
constexpr std::size_t maxErr = std::size_t(16) << 20;
// After Ctrl+C, a link silent this long is taken for gone: the user should
// not wait out the whole idle limit. Long enough for the silent steps of a
// write that goes on to a safe point (a sha256sum of a few large files).
constexpr auto silentAfterInterrupt = std::chrono::seconds(3);

std::string_view trimSpace(std::string_view s) {
    auto isSpace = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool allowedChar(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '.' ||
           ch == ':' || ch == '-' || ch == '[' || ch == ']' || ch == '%';
}

Error addressError() { return Error{"enter the MPC's IP address (for example 192.168.1.50)"}; }

// host:port or [host]:port; anything else does not name a port.
bool splitHostPort(std::string_view a, std::string_view& host, std::string_view& port) {
    if (a.starts_with('[')) {
        auto close = a.find(']');
        if (close == std::string_view::npos || close + 1 >= a.size() || a[close + 1] != ':') return false;
        host = a.substr(1, close - 1);
        port = a.substr(close + 2);
        return port.find_first_of("[]:") == std::string_view::npos;
    }
    if (std::count(a.begin(), a.end(), ':') != 1) return false;
    auto colon = a.find(':');
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
    return true;
}

// Runs ssh_free on every way out unless handed on.
struct sessionOwner {
    ssh_session s;
    ~sessionOwner() {
        if (s) {
            api().ssh_disconnect(s);
            api().ssh_free(s);
        }
    }
    ssh_session release() { return std::exchange(s, nullptr); }
};

std::string clientError(ssh_session s) {
    std::string e = api().ssh_get_error(s);
    // Name resolution failures come worded by the resolver; the user only
    // needs to know the address leads nowhere.
    if (e.starts_with("Failed to resolve hostname")) return "no such host: " + e;
    return e;
}

// The server's key line as known_hosts takes it.
Result<std::string> entryOf(ssh_session s) {
    char* line = nullptr;
    if (api().ssh_session_export_known_hosts_entry(s, &line) != SSH_OK || !line) return fail(clientError(s));
    std::string entry = line;
    api().ssh_string_free_char(line);
    return entry;
}

Status recordKey(ssh_session s, const fs::path& knownHosts) {
    auto entry = entryOf(s);
    if (!entry) return fail(entry.error());
    if (auto st = addKnownHost(knownHosts, *entry); !st) return fail("can't record the MPC's host key: " + st.error().message);
    return {};
}

// The server key's SHA-256 as ssh-keygen -l shows it, or empty.
std::string fingerprintOf(ssh_session s) {
    ssh_key key = nullptr;
    if (api().ssh_get_server_publickey(s, &key) != SSH_OK || !key) return {};
    unsigned char* hash = nullptr;
    std::size_t len = 0;
    std::string shown;
    if (api().ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == SSH_OK && hash) {
        if (char* text = api().ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len)) {
            shown = text;
            api().ssh_string_free_char(text);
        }
        api().ssh_clean_pubkey_hash(&hash);
    }
    api().ssh_key_free(key);
    return shown;
}

Status checkHostKey(ssh_session s, const fs::path& knownHosts, const std::string& address, const hostKeyTerms& terms) {
    // The name as libssh writes it in the file, so the user finds it there.
    auto nameOf = [&](const Result<std::string>& entry) {
        return entry ? entry->substr(0, entry->find_first_of(" \t")) : address;
    };
    switch (api().ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
        return {};
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
        if (terms.confirmed.empty()) return recordKey(s, knownHosts);
        std::string shown = fingerprintOf(s);
        if (shown == terms.confirmed) return recordKey(s, knownHosts);
        if (auto entry = entryOf(s); terms.changed && entry && !shown.empty())
            *terms.changed = changedHostKey{nameOf(entry), shown};
        return fail("the MPC's host key changed again: it is not the key you confirmed (" + terms.confirmed + ")");
    }
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        auto entry = entryOf(s);
        std::string name = nameOf(entry);
        if (terms.changed && entry) *terms.changed = changedHostKey{name, fingerprintOf(s)};
        return fail("the MPC's host key has changed; if this MPC was reset, remove the line for " + name +
                    " from " + knownHosts.string());
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return fail("can't check the MPC's host key: " + clientError(s));
    }
}

Status login(ssh_session s, const std::string& password) {
    int rc = api().ssh_userauth_password(s, nullptr, password.c_str());
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return fail(clientError(s));
    rc = api().ssh_userauth_kbdint(s, nullptr, nullptr);
    for (int round = 0; rc == SSH_AUTH_INFO && round < maxKbdintRounds; ++round) {
        int prompts = api().ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < prompts; ++i) {
            if (api().ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str()) < 0)
                return fail(clientError(s));
        }
        rc = api().ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return fail(clientError(s));
    return fail("unable to authenticate as root with password or keyboard-interactive");
}

Result<sshClientPtr> connect(const hostPort& hp, const std::string& address, const std::string& password,
                             const fs::path& knownHosts, const hostKeyTerms& terms) {
    sessionOwner owner{api().ssh_new()};
    ssh_session s = owner.s;
    if (!s) return fail("can't start an SSH session");
    // Only our own settings count: no ~/.ssh/config, no system known hosts.
    bool no = false;
    long timeout = connectTimeoutSeconds;
    int verbosity = SSH_LOG_NOLOG;
    int port = hp.port;
    int nodelay = 1;
    std::string kh = knownHosts.string();
    std::string dir = knownHosts.parent_path().string();
    if (api().ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) < 0 ||
        api().ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) < 0 ||
        api().ssh_options_set(s, SSH_OPTIONS_HOST, hp.host.c_str()) < 0 || api().ssh_options_set(s, SSH_OPTIONS_PORT, &port) < 0 ||
        api().ssh_options_set(s, SSH_OPTIONS_USER, "root") < 0 || api().ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay) < 0 || api().ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) < 0 ||
        api().ssh_options_set(s, SSH_OPTIONS_SSH_DIR, dir.c_str()) < 0 ||
        api().ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kh.c_str()) < 0 ||
        api().ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kh.c_str()) < 0)
        return fail(clientError(s));
    if (api().ssh_connect(s) != SSH_OK) return fail(clientError(s));
    keepConnectionAlive(static_cast<std::intptr_t>(api().ssh_get_fd(s)));
    // Before the login, so a password never goes to a host we don't trust.
    if (auto st = checkHostKey(s, knownHosts, address, terms); !st) return fail(st.error());
    if (auto st = login(s, password); !st) return fail(st.error());
    return std::make_unique<sshClient>(owner.release(), address);
}

// Linux numbering, as on the MPC.
int signalNumber(std::string_view name) {
    static constexpr std::array<std::string_view, 31> names = {
        "HUP",  "INT",  "QUIT", "ILL",  "TRAP", "ABRT", "BUS",  "FPE",    "KILL", "USR1", "SEGV",
        "USR2", "PIPE", "ALRM", "TERM", "STKFLT", "CHLD", "CONT", "STOP", "TSTP", "TTIN", "TTOU",
        "URG",  "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "IO", "PWR",  "SYS"};
    if (name.starts_with("SIG")) name.remove_prefix(3);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i) + 1;
    return 0;
}

// What the callbacks collect while libssh handles packets.
struct collected {
    std::string out;
    std::string err;
    int exitStatus = -1;
    bool gotStatus = false;
    std::string signal;
    std::size_t maxOut = std::string::npos;
    bool tooLong = false;
    bool errTooLong = false;
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
};

int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* user) {
    auto* c = static_cast<collected*>(user);
    c->lastByte = std::chrono::steady_clock::now();
    if (isStderr) {
        std::size_t room = maxErr > c->err.size() ? maxErr - c->err.size() : 0;
        std::size_t keep = std::min<std::size_t>(len, room);
        c->err.append(static_cast<const char*>(data), keep);
        if (keep < len) c->errTooLong = true;
        return static_cast<int>(len);
    }
    std::size_t room = c->maxOut > c->out.size() ? c->maxOut - c->out.size() : 0;
    std::size_t keep = std::min<std::size_t>(len, room);
    c->out.append(static_cast<const char*>(data), keep);
    if (keep < len) c->tooLong = true;
    return static_cast<int>(len);
}

std::string secondsText(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
    return fmt::format("{:.1f}", double(ms.count()) / 1000);
}

std::string silentText(std::chrono::milliseconds idle) {
    return "nothing came from the MPC for " + secondsText(idle) + " seconds, so the connection was closed";
}

void onExitStatus(ssh_session, ssh_channel, int status, void* user) {
    auto* c = static_cast<collected*>(user);
    c->exitStatus = status;
    c->gotStatus = true;
}

void onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
    static_cast<collected*>(user)->signal = signal ? signal : "";
}

struct channelOwner {
    ssh_channel ch;
    ~channelOwner() {
        if (ch) {
            if (api().ssh_channel_is_open(ch)) api().ssh_channel_close(ch);
            api().ssh_channel_free(ch);
        }
    }
};

runResult failed(collected&& c, const std::string& why) {
    runResult r{std::move(c.out), std::move(c.err), -1};
    if (!r.err.empty() && r.err.back() != '\n') r.err += '\n';
    r.err += why;
    return r;
}

// Ends, with SIGKILL, every process of the other commands of this
// connection: those in the sessions that the sshd serving it started (each
// command is a session of its own). This command's own session is spared.
const char* endOthers =
    "read -r x x x x x me x < /proc/self/stat; read -r x x x sshd x < /proc/$me/stat; "
    "for d in /proc/[0-9]*; do l=; read -r l < \"$d/stat\" 2>/dev/null || continue; set -- ${l##*) }; "
    "s=$4; [ \"$s\" = \"$me\" ] && continue; y=; read -r y < \"/proc/$s/stat\" 2>/dev/null || continue; "
    "set -- ${y##*) }; [ \"$2\" = \"$sshd\" ] && kill -9 \"${d#/proc/}\" 2>/dev/null; done; true";

// How long the give-up waits for that to be done: the link may be gone.
constexpr auto endOthersWait = std::chrono::seconds(5);
constexpr auto endOthersWaitAfterInterrupt = std::chrono::seconds(1);

runResult runOnce(sshClient& client, const std::string& command, const inputSource* input, std::size_t maxOut,
                  bool endOnGiveUp);

// The longest script sent as the command line; a longer one goes on the
// shell's standard input (Linux takes 128 KiB in one argument).
constexpr std::size_t maxScriptCommand = std::size_t(32) << 10;

// Runs the command; with --debug, tells it with its outcome and time.
// A script sent on standard input is told in place of the command (sh).
runResult runWith(sshClient& client, const std::string& command, const inputSource* input,
                  std::size_t maxOut = std::string::npos, bool endOnGiveUp = true, const std::string* script = nullptr) {
    if (!debugging()) return runOnce(client, command, input, maxOut, endOnGiveUp);
    const auto start = std::chrono::steady_clock::now();
    auto r = runOnce(client, command, input, maxOut, endOnGiveUp);
    // A long script (the moves of a whole write) is told by its start.
    constexpr std::size_t shownAtMost = 2000;
    std::string told = script ? command + " <<< " + *script : command;
    if (told.size() > shownAtMost) told = fmt::format("{}... ({} bytes in all)", told.substr(0, shownAtMost), told.size());
    debugLine(fmt::format("ssh {}: {}: {} in {}", client.address(), told,
                          r.status >= 0 ? fmt::format("status {}", r.status) : std::string("no status"),
                          elapsedText(start)));
    return r;
}

runResult runOnce(sshClient& client, const std::string& command, const inputSource* input, std::size_t maxOut,
                  bool endOnGiveUp) {
    collected got;
    got.maxOut = maxOut;
    ssh_session s = client.session();
    if (!s) return failed(std::move(got), "the connection to the MPC is closed");
    channelOwner owner{api().ssh_channel_new(s)};
    ssh_channel ch = owner.ch;
    if (!ch) return failed(std::move(got), clientError(s));

    ssh_channel_callbacks_struct cb{};
    cb.userdata = &got;
    cb.channel_data_function = onData;
    cb.channel_exit_status_function = onExitStatus;
    cb.channel_exit_signal_function = onExitSignal;
    ssh_callbacks_init(&cb);
    api().ssh_set_channel_callbacks(ch, &cb);
    // A closed channel lives on in libssh until the MPC closes its end, and
    // data still arriving for it must not reach this call's dead stack.
    struct callbacksOff {
        ssh_channel& ch;
        ssh_channel_callbacks cb;
        ~callbacksOff() {
            if (ch) api().ssh_remove_channel_callbacks(ch, cb);
        }
    } off{owner.ch, &cb};

    const auto idle = client.idleLimit();
    const int slice = static_cast<int>(std::clamp<long long>(idle.count() / 4, 10, 1000));
    bool stoppedByUser = false;
    auto silentTooLong = [&] {
        auto silent = std::chrono::steady_clock::now() - got.lastByte;
        if (silent > idle) return true;
        stoppedByUser = interrupted() && silent > silentAfterInterrupt;
        return stoppedByUser;
    };
    // The command may still run on the MPC, and closing the channel or the
    // connection does not end it (a cat waiting on a FIFO would wait there
    // for ever): while the link still answers, a command of its own ends
    // it. Then the connection is closed as a dropped link would be, and
    // nothing more is sent on it. What a link already gone left running
    // there is ended by the next run that takes the MPC.
    // The channel goes before the session that holds it is closed.
    auto dropChannel = [&] {
        api().ssh_remove_channel_callbacks(owner.ch, &cb);
        api().ssh_channel_free(owner.ch);
        owner.ch = nullptr;
    };
    auto giveUp = [&] {
        dropChannel();
        if (endOnGiveUp && api().ssh_is_connected(s)) {
            const auto limit = std::min<std::chrono::milliseconds>(
                idle, stoppedByUser ? endOthersWaitAfterInterrupt : endOthersWait);
            client.setIdleLimit(limit);
            runWith(client, endOthers, nullptr, 4096, false);
            client.setIdleLimit(idle);
        }
        client.close();
        if (stoppedByUser) return failed(std::move(got), "interrupted while the MPC did not answer, so the connection was closed");
        return failed(std::move(got), silentText(idle));
    };
    auto tooMuch = [&] {
        std::string why = got.errTooLong ? "more than " + std::to_string(maxErr) + " bytes of errors came back"
                                         : "more than " + std::to_string(maxOut) + " bytes came back";
        runResult r = failed(std::move(got), why);
        r.tooLong = true;
        return r;
    };

    switch (openChannelPromptly(s, ch, idle)) {
        case channelOpened::yes: break;
        case channelOpened::failed: return failed(std::move(got), clientError(s));
        case channelOpened::timedOut:
            dropChannel();
            client.close();
            return failed(std::move(got), silentText(idle));
    }
    if (api().ssh_channel_request_exec(ch, command.c_str()) != SSH_OK) return failed(std::move(got), clientError(s));

    if (input) {
        std::vector<std::uint8_t> buf(1 << 16);
        sendPacing pacing;
        bool remoteGone = false;
        bool atEnd = false;
        while (!remoteGone && !atEnd) {
            // Whole buffers: every write waits for the socket, so small
            // pieces from the source would each cost a round of waiting.
            std::size_t filled = 0;
            while (filled < buf.size()) {
                auto n = (*input)(std::span<std::uint8_t>(buf).subspan(filled));
                // The channel is closed without an EOF, so the command
                // does not take what came so far for the whole input.
                if (!n) return failed(std::move(got), n.error().message);
                if (*n == 0) {
                    atEnd = true;
                    break;
                }
                filled += *n;
            }
            std::size_t off = 0;
            while (off < filled) {
                std::size_t now = pacing.allowed(ch, filled - off);
                if (now == 0 && !api().ssh_channel_is_closed(ch)) {
                    if (!pacing.wait(s, ch, std::min(slice, 10))) return failed(std::move(got), clientError(s));
                    if (silentTooLong()) return giveUp();
                    continue;
                }
                int w = api().ssh_channel_write(ch, buf.data() + off, static_cast<uint32_t>(now ? now : filled - off));
                if (w == SSH_ERROR || api().ssh_channel_is_closed(ch)) {
                    if (api().ssh_channel_is_closed(ch) && api().ssh_is_connected(s)) {
                        // The command ended without reading all of it.
                        remoteGone = true;
                        break;
                    }
                    return failed(std::move(got), clientError(s));
                }
                // A short or zero count means libssh waited for the window
                // and gave up for now.
                if (w > 0) got.lastByte = std::chrono::steady_clock::now();
                else if (silentTooLong()) return giveUp();
                off += static_cast<std::size_t>(w);
            }
        }
    }
    if (!api().ssh_channel_is_closed(ch) && api().ssh_channel_send_eof(ch) != SSH_OK && !api().ssh_channel_is_closed(ch))
        return failed(std::move(got), clientError(s));

    while (!api().ssh_channel_is_eof(ch) && !api().ssh_channel_is_closed(ch)) {
        if (api().ssh_channel_poll_timeout(ch, slice, 0) == SSH_ERROR) {
            if (!api().ssh_is_connected(s) || !api().ssh_channel_is_open(ch)) break;
            return failed(std::move(got), clientError(s));
        }
        if (!api().ssh_is_connected(s)) break;
        if (got.tooLong || got.errTooLong) return tooMuch();
        if (silentTooLong()) return giveUp();
    }
    if (got.tooLong || got.errTooLong) return tooMuch();
    while (!got.gotStatus && got.signal.empty() && !api().ssh_channel_is_closed(ch) && api().ssh_is_connected(s)) {
        api().ssh_channel_get_exit_status(ch);
        if (silentTooLong()) return giveUp();
    }

    if (got.gotStatus) return runResult{std::move(got.out), std::move(got.err), got.exitStatus};
    if (!got.signal.empty()) {
        if (int n = signalNumber(got.signal); n > 0)
            return runResult{std::move(got.out), std::move(got.err), 128 + n};
        std::string sig = got.signal;
        return failed(std::move(got), "the command was ended by signal " + sig);
    }
    if (!api().ssh_is_connected(s)) return failed(std::move(got), clientError(s));
    return failed(std::move(got), "the command ended without an exit status");
}

}  // namespace

sshClient::~sshClient() { close(); }

void sshClient::close() {
    if (s_) {
        api().ssh_disconnect(s_);
        api().ssh_free(s_);
        s_ = nullptr;
    }
}

Result<hostPort> parseAddress(std::string_view address) {
    std::string_view a = trimSpace(address);
    if (a.empty() || !std::all_of(a.begin(), a.end(), allowedChar)) return fail(addressError());
    std::string_view host, port;
    hostPort hp;
    if (splitHostPort(a, host, port)) {
        int p = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) return fail(addressError());
        hp.host = std::string(host);
        hp.port = p;
    } else {
        while (!a.empty() && (a.front() == '[' || a.front() == ']')) a.remove_prefix(1);
        while (!a.empty() && (a.back() == '[' || a.back() == ']')) a.remove_suffix(1);
        hp.host = std::string(a);
    }
    if (hp.host.empty()) return fail(addressError());
    // A zone or a colon only belongs to an IPv6 address; libssh fails on
    // anything else without a reason.
    if (hp.host.find_first_of(":%") != std::string::npos) {
        std::string bare = hp.host.substr(0, hp.host.find('%'));
        in6_addr six{};
        if (hp.host.ends_with('%') || inet_pton(AF_INET6, bare.c_str(), &six) != 1) return fail(addressError());
    }
    return hp;
}

fs::path knownHostsIn(const fs::path& libraryFolder) { return libraryFolder / "known_hosts"; }

Result<sshClientPtr> dial(std::string_view address, const std::string& password, const fs::path& knownHosts,
                          const hostKeyTerms& terms) {
    // Said as it is, not taken for a failed connection.
    if (auto loaded = libssh(); !loaded) return fail(loaded.error());
    auto hp = parseAddress(address);
    if (!hp) return fail(hp.error());
    std::string shown = hp->host.find(':') != std::string::npos ? "[" + hp->host + "]:" + std::to_string(hp->port)
                                                                 : hp->host + ":" + std::to_string(hp->port);
    const auto start = std::chrono::steady_clock::now();
    auto c = connect(*hp, shown, password, knownHosts, terms);
    if (debugging())
        debugLine(fmt::format("ssh {}: connect as root: {} in {}", shown, c ? "done" : c.error().message,
                              elapsedText(start)));
    if (!c) return fail(explain(c.error().message));
    return c;
}

std::string explain(std::string_view sshError) {
    std::string lower(sshError);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    if (has("unable to authenticate"))
        return "the MPC refused the login. With developer mode, leave the password empty; if you set one, type it in";
    if (has("connection refused")) return "the MPC is on the network but SSH is off (developer mode)";
    if (has("timeout") || has("no route") || has("unreachable") || has("no such host"))
        return "can't reach the MPC at that address";
    if (sshError.empty()) return "can't connect to the MPC at that address (the SSH library gave no reason)";
    return "SSH failed: " + std::string(sshError);
}

runResult run(sshClient& c, const std::string& command) { return runWith(c, command, nullptr); }

runResult run(sshClient& c, const std::string& command, std::span<const std::uint8_t> input) {
    std::size_t pos = 0;
    inputSource src = [&](std::span<std::uint8_t> buf) -> Result<std::size_t> {
        std::size_t n = std::min(buf.size(), input.size() - pos);
        std::memcpy(buf.data(), input.data() + pos, n);
        pos += n;
        return n;
    };
    return runWith(c, command, &src);
}

runResult run(sshClient& c, const std::string& command, const inputSource& input) {
    return runWith(c, command, &input);
}

runResult run(sshClient& c, const std::string& command, const inputSource& input, std::size_t maxOut) {
    return runWith(c, command, &input, maxOut);
}

runResult runScript(sshClient& c, const std::string& script, std::size_t maxOut) {
    // A short one goes as the command itself: the shell then starts once.
    if (script.size() <= maxScriptCommand) return runWith(c, script, nullptr, maxOut);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    std::size_t pos = 0;
    inputSource src = [&](std::span<std::uint8_t> buf) -> Result<std::size_t> {
        std::size_t n = std::min(buf.size(), bytes.size() - pos);
        std::memcpy(buf.data(), bytes.data() + pos, n);
        pos += n;
        return n;
    };
    // In braces, the shell reads the whole script before it runs any of it:
    // one cut short on the way is a syntax error, not half a script.
    return runWith(c, "sh", &src, maxOut, true, &script);
}

runResult runAtMost(sshClient& c, const std::string& command, std::size_t maxOut) {
    return runWith(c, command, nullptr, maxOut);
}

}  // namespace zb
