#include "cli/cli.h"

#include <charconv>

#include "cli/console.h"

namespace zb {

namespace {

constexpr const char* usage =
    "usage: --add LIST WAV | --write FOLDER | --write-ssh HOST FOLDER | --find-ssh HOST | --latest GEN | "
    "--install DRIVE GEN | --install-ssh HOST GEN";

const std::vector<commandSpec>& commands() {
    static const std::vector<commandSpec> table = {
        {"--add", 3, cmdAdd},
        {"--read", 2, cmdRead},
        {"--write", 2, cmdWrite},
        {"--write-ssh", 3, cmdWriteSSH},
        {"--find-ssh", 2, cmdFindSSH},
        {"--latest", 2, cmdLatest},
        {"--install", 3, cmdInstall},
        {"--install-ssh", 3, cmdInstallSSH},
        {"--check-update", 2, cmdCheckUpdate},
        {"--update", 2, cmdUpdate},
        {"--update-ssh", 3, cmdUpdateSSH},
    };
    return table;
}

}  // namespace

int console::failWith(const Error& e) const {
    err << sentence(e) << '\n' << std::flush;
    return 1;
}

int wholeNumber(const std::string& s) {
    int v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || b == e) return 0;
    return v;
}

bool isConsoleMode(const std::vector<std::string>& args) {
    return !args.empty() && args[0].size() >= 2 && args[0].starts_with("--") && args[0] != "--debug";
}

int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Opened first for every command, so the library folder always exists.
    auto lib = openLibrary();
    console c{*lib, out, err};
    if (!args.empty()) {
        for (const auto& cmd : commands()) {
            if (args[0] == cmd.option && static_cast<int>(args.size()) == cmd.argsInAll)
                return cmd.run(c, std::vector<std::string>(args.begin() + 1, args.end()));
        }
    }
    err << usage << '\n' << std::flush;
    return 2;
}

}  // namespace zb
