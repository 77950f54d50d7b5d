// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "cli/console.h"
#include "cli/version.h"
#include "cli/watched_output.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "wav/wav.h"

namespace zb {

namespace {

constexpr const char* usage =
    "usage: --add LIST WAV | --write FOLDER | --write-ssh HOST FOLDER | --find-ssh HOST | --latest GEN | "
    "--install DRIVE GEN | --install-ssh HOST GEN";

int cmdHelp(const console& c, const std::vector<std::string>& args);
int cmdVersion(const console& c, const std::vector<std::string>& args);

// wholeNumber's 0 for a text that is no number is out of range too.
Status checkFrameSizeOption(const std::string& value) { return checkAskedFrameSize(wholeNumber(value)); }

const std::vector<commandSpec>& commands() {
    static const std::vector<commandSpec> table = {
        {"--add", "LIST WAV", "imports a WAV or .wt file into USER LIST (1 to 3)", cmdAdd, true,
         {{"--frame-size", "N", "reads the file in frames of N samples (16 to\n65536), each resampled to 2048",
           checkFrameSizeOption},
          {"--recording", "", "makes the WAV's one pitched sound (a sung or\nplayed note) into frames of its periods"}}},
        {"--read", "FOLDER", "reads a plugin folder's wavetables into the library", cmdRead},
        {"--sets", "", "lists the sets of lists kept in the library", cmdSets},
        {"--save-set", "NAME", "keeps the three lists as they are now as a set", cmdSaveSet},
        {"--load-set", "NAME", "replaces the three lists with a set's", cmdLoadSet},
        {"--delete-set", "NAME", "deletes a set", cmdDeleteSet},
        {"--write", "FOLDER", "writes the library into a plugin folder", cmdWrite},
        {"--write-ssh", "HOST FOLDER", "writes the library into a plugin folder over SSH", cmdWriteSSH},
        {"--find-ssh", "HOST", "lists the plugin folders on the MPC over SSH", cmdFindSSH},
        {"--latest", "GEN", "names the newest plugin release for MPC Gen 1 or 2", cmdLatest},
        {"--install", "DRIVE GEN", "installs the newest plugin on an MPC drive", cmdInstall},
        {"--install-ssh", "HOST GEN", "installs the newest plugin on the MPC over SSH", cmdInstallSSH},
        {"--check-update", "FOLDER", "compares the installed plugin with the newest one", cmdCheckUpdate},
        {"--update", "FOLDER", "updates the plugin in FOLDER to the newest release", cmdUpdate},
        {"--update-ssh", "HOST FOLDER", "updates the plugin in FOLDER on the MPC over SSH", cmdUpdateSSH},
        {"--help", "", "prints this help (so does -h)", cmdHelp, false},
        {"--version", "", "prints the program's and its libraries' versions", cmdVersion, false},
    };
    return table;
}

struct settingSpec {
    const char* name;
    const char* about;
};

// A line feed in the text continues it on the next line, in the same column.
constexpr settingSpec settings[] = {
    {"ZOLT_BORVA_WM_DIR",
     "the library folder (by default the folder\n"
     "zolt-borva-wavetable-manager in\n"
     "$XDG_CONFIG_HOME, or in ~/.config when\n"
     "that is unset)"},
    {"ZOLT_BORVA_WM_PASSWORD", "the MPC's SSH password for the SSH commands\n(default: empty)"},
    {"ZOLT_BORVA_WM_DOWNLOAD", "the plugin's download page, in place of the\nbuilt-in one"},
    {"ZOLT_BORVA_WM_DRAWING_CACHE_MB", "the most the drawing cache keeps, in MB\n(default 256; 0 keeps nothing)"},
};

// "  NAME  ABOUT", ABOUT starting in the given column, and so do its
// continuation lines.
std::string helpRow(const std::string& name, std::string_view about, std::size_t column) {
    std::string row = fmt::format("  {:<{}}", name, column - 2);
    for (char ch : about) {
        row += ch;
        if (ch == '\n') row.append(column, ' ');
    }
    return row + '\n';
}

int cmdHelp(const console& c, const std::vector<std::string>&) {
    std::string text =
        "Usage: zolt-borva-wm [--debug]\n"
        "  or:  zolt-borva-wm [--debug] COMMAND [ARGUMENTS]\n"
        "  or:  zolt-borva-wm [--debug] [--] FILE...\n"
        "Manages the user wavetables of the ZOLT Borva synth plugin on an MPC, and\n"
        "installs or updates the plugin. Without a command it opens the window; with\n"
        "a command it runs that command and exits. With --debug, anywhere, it also\n"
        "prints on standard error what it does: each remote command, file written and\n"
        "HTTP request, with the time it took.\n"
        "\nCommands:\n";
    std::vector<std::string> calls;
    std::size_t column = 0;
    for (const auto& cmd : commands()) {
        calls.push_back(*cmd.arguments ? fmt::format("{} {}", cmd.option, cmd.arguments) : cmd.option);
        column = std::max(column, calls.back().size());
    }
    column += 4;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        text += helpRow(calls[i], commands()[i].about, column);
        // A command's options follow it, indented under it.
        for (const auto& o : commands()[i].options)
            text += helpRow(*o.value ? fmt::format("  {} {}", o.name, o.value) : fmt::format("  {}", o.name), o.about,
                            column);
    }
    text += "\nSettings (environment variables):\n";
    // The settings' names are longer than the commands': a column of their own.
    std::size_t settingsColumn = 0;
    for (const auto& s : settings) settingsColumn = std::max(settingsColumn, std::string_view(s.name).size());
    for (const auto& s : settings) text += helpRow(s.name, s.about, settingsColumn + 4);
    text +=
        "\nExamples:\n"
        "  zolt-borva-wm --add 1 pad.wav\n"
        "  zolt-borva-wm --add 2 bells.wt\n"
        "  zolt-borva-wm --add 2 other-synth.wav --frame-size 1024\n"
        "\nA WAV or .wt file is cut into frames of the size it declares (a clm or srge\n"
        "chunk, or the .wt header), else of 2048 samples; --frame-size overrides it.\n";
    text +=
        "With --recording, the pitch of the WAV's sound (30 Hz to 2 kHz) is followed\n"
        "and up to 256 of its periods, spread over it, become the frames:\n"
        "  zolt-borva-wm --add 3 sung-vowel.wav --recording\n";
    text +=
        "\nWith files (WAV or .wt, as a file manager's \"Open with\" passes them) and no\n"
        "command it opens the window, which offers to add them to a list once your\n"
        "MPC is connected; after --, a name that starts with - is a file too.\n";
    text +=
        "\nExit status: 0 when the command succeeded; 1 when it failed, with the reason\n"
        "on standard error; 2 when the arguments match no command, with what was wrong;\n"
        "128 + the signal (130 for Ctrl+C) when interrupted, with \"Interrupted.\"; 141\n"
        "when standard output was closed before the command had done its work.\n";
    c.out << text << std::flush;
    return 0;
}

int cmdVersion(const console& c, const std::vector<std::string>&) {
    c.out << versionText() << std::flush;
    return 0;
}

}  // namespace

int console::failWith(const Error& e) const {
    if (int sig = interruptSignal()) {
        err << sentence(Error{"interrupted"}) << '\n' << std::flush;
        return 128 + sig;
    }
    err << sentence(Error{shown(e.message)}) << '\n' << std::flush;
    return 1;
}

int commandSpec::argsInAll() const {
    int n = 1;
    for (const char* p = arguments; *p; ++p) {
        if (*p != ' ' && (p == arguments || p[-1] == ' ')) ++n;
    }
    return n;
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

std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t arguments,
                                       std::string_view name) {
    for (std::size_t i = arguments; i < args.size(); ++i) {
        if (args[i] != name) continue;
        return i + 1 < args.size() && !args[i + 1].starts_with("--") ? args[i + 1] : std::string();
    }
    return std::nullopt;
}

bool isConsoleMode(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "-h") return true;
    return !args.empty() && args[0].size() >= 2 && args[0].starts_with("--") && args[0] != "--debug" &&
           // "--" before files opens the window with them; alone it is no command.
           !(args[0] == "--" && args.size() > 1);
}

std::vector<std::string> windowFiles(const std::vector<std::string>& args) {
    auto from = args.begin();
    if (from != args.end() && *from == "--debug") ++from;
    if (from != args.end() && *from == "--") ++from;
    return {from, args.end()};
}

namespace {

// What the arguments call for: a command, or the usage error that says
// what was wrong with them.
struct match {
    const commandSpec* cmd = nullptr;
    std::optional<Error> usageError;
};

// The word of a blank-separated list at the index.
std::string wordAt(const char* words, int index) {
    std::string_view all(words);
    for (int i = 0;; ++i) {
        auto blank = all.find(' ');
        if (i == index) return std::string(all.substr(0, blank));
        if (blank == std::string_view::npos) return {};
        all.remove_prefix(blank + 1);
    }
}

// Checks the options after a command's arguments: each known, at most once
// and with its value, and each value one its check takes.
std::optional<Error> optionsError(const commandSpec& cmd, const std::vector<std::string>& args) {
    std::vector<const optionSpec*> seen;
    for (std::size_t i = std::size_t(cmd.argsInAll()); i < args.size(); ++i) {
        auto o = std::find_if(cmd.options.begin(), cmd.options.end(),
                              [&](const optionSpec& s) { return args[i] == s.name; });
        if (o == cmd.options.end()) {
            if (args[i].starts_with("--") && !cmd.options.empty())
                return Error{fmt::format("unknown option {} for {}", shown(args[i]), cmd.option)};
            return Error{fmt::format("extra argument {}: {} takes {}", shown(args[i]), cmd.option,
                                     *cmd.arguments ? cmd.arguments : "none")};
        }
        if (std::find(seen.begin(), seen.end(), &*o) != seen.end())
            return Error{fmt::format("{} is given twice", o->name)};
        seen.push_back(&*o);
        if (!*o->value) continue;
        if (++i == args.size()) return Error{fmt::format("missing {} after {}", o->value, o->name)};
        if (o->check) {
            if (auto st = o->check(args[i]); !st) return st.error();
        }
    }
    return std::nullopt;
}

match matchCommand(const std::vector<std::string>& args) {
    match m;
    if (args.empty()) return m;
    auto cmd = std::find_if(commands().begin(), commands().end(),
                            [&](const commandSpec& c) { return args[0] == c.option; });
    if (cmd == commands().end()) {
        m.usageError = Error{fmt::format("unknown command {}", shown(args[0]))};
    } else if (static_cast<int>(args.size()) < cmd->argsInAll()) {
        m.usageError = Error{fmt::format("missing {}: {} takes {}", wordAt(cmd->arguments, int(args.size()) - 1),
                                         cmd->option, cmd->arguments)};
    } else if (auto bad = optionsError(*cmd, args)) {
        m.usageError = std::move(bad);
    } else {
        m.cmd = &*cmd;
    }
    return m;
}

}  // namespace

int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool showProgress) {
    // A standard output that can no longer be written (a reader that went
    // away, a full disk) stops the run as an interrupt does.
    failingBuf watchedOut(*out.rdbuf(), [] { raiseInterrupt(closedOutputSignal); });
    // Everything printed goes through streams that clear the progress line
    // first; the line itself is drawn on err's own buffer.
    std::optional<progressLine> status;
    std::optional<clearingBuf> outBuf, errBuf;
    if (showProgress) {
        status.emplace(*err.rdbuf(), stderrColumns);
        outBuf.emplace(watchedOut, *status);
        errBuf.emplace(*err.rdbuf(), *status);
    }
    std::ostream o(showProgress ? static_cast<std::streambuf*>(&*outBuf) : &watchedOut);
    std::ostream e(showProgress ? static_cast<std::streambuf*>(&*errBuf) : err.rdbuf());

    // A stop that has to wait, or a forced one, is told at once.
    onStopNotice([&e](const stopNotice& n) {
        e << sentence(Error{shown(n.message)}) << (n.canForce ? " Press Ctrl+C again to stop anyway." : "") << '\n'
          << std::flush;
    });
    struct noticesEnd {
        ~noticesEnd() { onStopNotice({}); }
    } noticesEnd;

    // -h is the one short option: the help, as everywhere.
    std::vector<std::string> called = args;
    if (!called.empty() && called[0] == "-h") called[0] = "--help";
    const match m = matchCommand(called);
    const commandSpec* cmd = m.cmd;
    const std::vector<std::string> rest(called.empty() ? called.begin() : called.begin() + 1, called.end());
    if (cmd && !cmd->usesLibrary) return cmd->run(console{nullptr, o, e, status ? &*status : nullptr}, rest);

    // Opened first for every other run, so the library folder exists.
    auto lib = openLibrary();
    console c{lib.get(), o, e, status ? &*status : nullptr};
    // Told once, before and after the command (a change may find the
    // library file damaged only then).
    auto warn = [&] {
        if (auto w = lib->warning(); !w.empty()) e << sentence(Error{shown(w)}) << '\n' << std::flush;
    };
    warn();
    // One outcome: a command that did its work says so and ends with 0 even
    // when an interrupt came after its last safe point; one that stopped
    // says "Interrupted." (failWith) and ends with 128 + the signal.
    int code = 2;
    if (cmd) {
        code = cmd->run(c, rest);
    } else {
        if (m.usageError) e << sentence(*m.usageError) << '\n';
        e << usage << '\n' << "Try 'zolt-borva-wm --help'.\n" << std::flush;
    }
    warn();
    if (status) status->clear();
    return code;
}

}  // namespace zb
