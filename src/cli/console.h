// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every console command gets: the opened library and the two streams.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal_progress.h"
#include "common/reporters.h"
#include "common/result.h"
#include "library/library.h"

namespace zb {

// The text with every control character (and byte that is not UTF-8)
// written as an escape such as \n or \x1b, so that names and versions from
// outside can't steer the terminal.
std::string shown(std::string_view s);

struct console {
    // The opened library; none for the commands that use none (usesLibrary).
    library* lib;
    std::ostream& out;
    std::ostream& err;
    // The progress line when standard error is a terminal, else none: then
    // the reporters below do nothing.
    progressLine* status = nullptr;

    // Writes the text, control characters shown escaped, and a line feed
    // to standard output.
    lineReporter line() const {
        return [this](const std::string& s) { out << shown(s) << '\n' << std::flush; };
    }
    // "installing 45%" on the progress line.
    progressReporter percent(std::string what, std::string after = {}) const {
        return percentReporter(status, std::move(what), std::move(after));
    }
    // "writing slot 3 of 30" on the progress line.
    progressReporter slots(std::string what) const { return slotReporter(status, std::move(what)); }
    // A download's share, size, rate and time left on the progress line.
    byteReporter downloaded() const { return downloadReporter(status); }
    // A step that shows no progress of its own, such as connecting.
    void stage(const std::string& what) const {
        if (status) status->show(what);
    }
    // Prints the error in sentence form on standard error; returns 1. Once
    // an interrupt came it prints "Interrupted." instead and returns 128 +
    // the signal.
    int failWith(const Error& e) const;
};

// A console command: the arguments after the option.
using command = std::function<int(const console&, const std::vector<std::string>&)>;

// An option a command takes after its arguments, in any order, each at
// most once.
struct optionSpec {
    const char* name;   // "--frame-size"
    const char* value;  // the name of its value, or "" for an option without one
    const char* about;  // for --help; a line feed continues it on the next line
    // Checks the value; a value it refuses is a usage error told with its
    // message.
    Status (*check)(const std::string& value) = nullptr;
};

// One row of the command table: matching, running and the help text come
// from it alone, so they cannot drift apart.
struct commandSpec {
    const char* option;
    const char* arguments;  // the names of the arguments after the option, blank-separated
    const char* about;      // one line for --help
    command run;
    // False for a command that only prints (--help, --version): it opens no
    // library, so it creates no library folder and changes nothing.
    bool usesLibrary = true;
    std::vector<optionSpec> options = {};

    // The number of arguments the command takes, the option included.
    int argsInAll() const;
};

int cmdAdd(const console& c, const std::vector<std::string>& args);
int cmdRead(const console& c, const std::vector<std::string>& args);
int cmdWrite(const console& c, const std::vector<std::string>& args);
int cmdWriteSSH(const console& c, const std::vector<std::string>& args);
int cmdFindSSH(const console& c, const std::vector<std::string>& args);
int cmdLatest(const console& c, const std::vector<std::string>& args);
int cmdInstall(const console& c, const std::vector<std::string>& args);
int cmdInstallSSH(const console& c, const std::vector<std::string>& args);
int cmdCheckUpdate(const console& c, const std::vector<std::string>& args);
int cmdUpdate(const console& c, const std::vector<std::string>& args);
int cmdUpdateSSH(const console& c, const std::vector<std::string>& args);
int cmdSets(const console& c, const std::vector<std::string>& args);
int cmdSaveSet(const console& c, const std::vector<std::string>& args);
int cmdLoadSet(const console& c, const std::vector<std::string>& args);
int cmdDeleteSet(const console& c, const std::vector<std::string>& args);

// The value of the named option among the options that follow a command's
// arguments (args without its first `arguments` entries): "" for an option
// without a value, none when it is not given.
std::optional<std::string> optionValue(const std::vector<std::string>& args, std::size_t arguments,
                                       std::string_view name);

// The whole-number arguments: anything that does not parse counts as 0.
int wholeNumber(const std::string& s);

}  // namespace zb
