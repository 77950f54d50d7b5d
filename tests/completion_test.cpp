// SPDX-License-Identifier: GPL-3.0-or-later
// The bash completion script, run by a real bash the way bash's completion
// calls it (COMP_WORDS, COMP_CWORD, then COMPREPLY), and checked against the
// commands and options the program's own --help names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using zbtest::TempDir;

// Each query starts a fresh bash, loads the completion script and compares the words it offers, as
// a set, with what the program's own help text promises. commandsInHelp() parses that text into
// one row per command, complete() turns a partial command line into the set of offers, and the
// tests loop over the rows, so a command added to the help is checked without a new case here.
// What completes each kind of argument is still written out by hand in EachKindOfArgument.
const fs::path script = fs::path(ZB_SOURCE_DIR) / "packaging" / "zolt-borva-wm.bash-completion";

// What the script offers for the last word of the line.
std::set<std::string> complete(std::vector<std::string> words, const std::map<std::string, std::string>& env = {}) {
    // Word 0 is the program itself, so callers pass only what follows it. The last word is the one
    // being completed, and "" stands for a word not yet begun.
    words.insert(words.begin(), ZB_EXE);
    // After -c, bash takes the first extra argument as $0 and the rest as "$@", so the script's
    // path must come directly before the words. For {"--add", "2"} there are three words and
    // COMP_CWORD is 2. Exit status 3 means the script did not load, 4 that it registered no such
    // function.
    std::vector<std::string> argv = {"bash", "--norc", "-c",
                                     "source \"$0\" || exit 3\n"
                                     "[[ $(complete -p zolt-borva-wm) == *'-F _zolt_borva_wm'* ]] || exit 4\n"
                                     "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"\n"
                                     "_zolt_borva_wm\n"
                                     "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                     script.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = zbtest::run(argv, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> offered;
    std::istringstream in(r.out);
    // With an empty COMPREPLY, printf still prints one bare newline, so empty lines are dropped to
    // make "nothing offered" an empty set.
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) offered.insert(l);
    return offered;
}

// Arguments stay in a vector because their position decides what is completed; options need no
// order.
struct helpRow {
    std::vector<std::string> arguments;  // "LIST", "WAV"
    std::set<std::string> options;       // "--frame-size"
    std::set<std::string> valued;        // the options that take a value
};

// The commands, their arguments and options as --help lists them.
std::map<std::string, helpRow> commandsInHelp() {
    auto r = zbtest::runExe({"--help"});
    EXPECT_EQ(r.status, 0);
    auto from = r.out.find("\nCommands:\n");
    auto to = r.out.find("\nSettings");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    std::istringstream in(r.out.substr(from, to - from));
    std::map<std::string, helpRow> rows;
    std::string last;
    std::smatch m;
    // The indent tells the two apart: two spaces for a command, four for an option. Two spaces
    // also end the argument words, so "  --add LIST WAV  text" gives --add with LIST and WAV.
    const std::regex command("^  (--[a-z-]+)((?: [A-Z]+)*)  .*"), option("^    (--[a-z-]+)( [A-Z]+)?  .*");
    for (std::string l; std::getline(in, l);) {
        if (std::regex_match(l, m, command)) {
            last = m[1];
            std::istringstream words(m[2].str());
            for (std::string w; words >> w;) rows[last].arguments.push_back(w);
            // Creates the row of a command without arguments, which the loop above never touches.
            rows[last];
        } else if (std::regex_match(l, m, option)) {
            // An option belongs to the command line read last before it.
            rows[last].options.insert(m[1]);
            if (m[2].matched) rows[last].valued.insert(m[1]);
        }
    }
    // If the patterns stopped matching the help, the loops over the rows would pass without
    // checking anything.
    EXPECT_GE(rows.size(), 17u) << r.out;
    return rows;
}

TEST(BashCompletion, OffersExactlyTheCommandsAndOptionsOfTheHelp) {
    const auto rows = commandsInHelp();
    // These two are added by hand: the row pattern cannot match a single dash, and --debug goes
    // with every command.
    std::set<std::string> want = {"-h", "--debug"};
    for (const auto& [name, row] : rows) want.insert(name);
    EXPECT_EQ(complete({""}), want);
    EXPECT_EQ(complete({"--debug", ""}).count("--debug"), 0u) << "given once";
    EXPECT_EQ(complete({"--up"}), (std::set<std::string>{"--update", "--update-ssh"}));

    // After a command's arguments: its options, each once.
    for (const auto& [name, row] : rows) {
        SCOPED_TRACE(name);
        std::vector<std::string> line = {name};
        // Filling every argument puts the empty last word past them, where only options may
        // follow.
        for (std::size_t i = 0; i < row.arguments.size(); ++i) line.push_back("1");
        line.push_back("");
        auto want = row.options;
        want.insert("--debug");
        EXPECT_EQ(complete(line), want);
        for (const auto& o : row.options) {
            auto after = line;
            // Inserting before the last element keeps "" as the word being completed. An option
            // with a value is checked twice: directly after it nothing is offered, and once 1024
            // follows it the remaining options are.
            after.insert(after.end() - 1, o);
            if (row.valued.contains(o)) {
                EXPECT_EQ(complete(after), std::set<std::string>{}) << o << " takes a value";
                after.insert(after.end() - 1, "1024");
            }
            auto rest = want;
            rest.erase(o);
            EXPECT_EQ(complete(after), rest) << "after " << o;
        }
    }
}

TEST(BashCompletion, EachKindOfArgument) {
    TempDir d;
    // The names cover an upper-case extension, a space, and a text file that must not be offered.
    for (const char* f : {"pad.wav", "LOUD.WAV", "bells.wt", "notes.txt", "with space.wav"})
        zbtest::writeText(d / f, "");
    fs::create_directories(d / "drive");
    fs::create_directories(d / "plugin folder");
    const std::string in = d.path().string() + "/";
    auto at = [&](const std::string& name) { return in + name; };
    const std::set<std::string> folders = {at("drive"), at("plugin folder")};
    std::set<std::string> wavs = folders;
    for (const char* f : {"pad.wav", "LOUD.WAV", "bells.wt", "with space.wav"}) wavs.insert(at(f));

    // Each argument the help names, and what completes it.
    const auto rows = commandsInHelp();
    for (const auto& [name, row] : rows) {
        for (std::size_t i = 0; i < row.arguments.size(); ++i) {
            SCOPED_TRACE(name + " " + row.arguments[i]);
            std::vector<std::string> line = {name};
            for (std::size_t j = 0; j < i; ++j) line.push_back("1");
            const auto& kind = row.arguments[i];
            const bool path = kind == "WAV" || kind == "FOLDER" || kind == "DRIVE";
            // Paths start inside the temporary folder, so the offers do not depend on the working
            // directory.
            line.push_back(path ? in : "");
            // Stays empty for a kind not named below, so a new kind in the help is expected to
            // offer nothing until it is added here.
            std::set<std::string> want;
            if (kind == "LIST") want = {"1", "2", "3"};
            if (kind == "GEN") want = {"1", "2"};
            if (kind == "WAV") want = wavs;
            if (kind == "FOLDER" || kind == "DRIVE") want = folders;
            if (kind == "NAME") continue;  // below
            EXPECT_EQ(complete(line), want);
            // --debug before the command changes nothing.
            line.insert(line.begin(), "--debug");
            EXPECT_EQ(complete(line), want);
        }
    }
    EXPECT_EQ(complete({"--add", "2"}), std::set<std::string>{"2"});
    EXPECT_EQ(complete({"--add", "1", at("p")}), (std::set<std::string>{at("pad.wav"), at("plugin folder")}));
}

TEST(BashCompletion, TheSetsKeptForASetToLoadOrDelete) {
    // The program saves the sets and the script looks them up under the same variables, so both
    // must get this environment.
    zbtest::ConsoleEnv env;
    for (const char* name : {"bright", "my set", "brass pads"})
        ASSERT_EQ(zbtest::runExe({"--save-set", name}, env.vars()).status, 0) << name;
    const std::set<std::string> all = {"bright", "my set", "brass pads"};
    EXPECT_EQ(complete({"--load-set", ""}, env.vars()), all);
    EXPECT_EQ(complete({"--delete-set", ""}, env.vars()), all);
    EXPECT_EQ(complete({"--load-set", "b"}, env.vars()), (std::set<std::string>{"bright", "brass pads"}));
    EXPECT_EQ(complete({"--save-set", ""}, env.vars()), std::set<std::string>{}) << "a new name";
}

}  // namespace
