// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers shared by the tests: temp folders, running the program or a
// tool and capturing what it prints, WAV files made by sox.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zbtest {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline constexpr int hungAfterSeconds = 180;

// Kills a program that is still running at its deadline, failing the test
// with what hung; so a hang ends the test well before ctest's own limit.
class ChildDeadline {
public:
    ChildDeadline(int pid, std::string what);
    // Milliseconds to wait at most before the next look (for poll).
    int msLeft() const;
    // Kills the program when the deadline passed; true when it did.
    bool killedIfHung();

private:
    int pid_;
    std::string what_;
    long long end_;  // steady clock, ms
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH) with the arguments; env entries are set
// (an empty value sets the variable to empty) on top of the current environment.
// A program still running after hungAfter is taken for hung: it is killed,
// the test fails saying which, and the result has what it printed so far.
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              const std::string& stdinText = "");

// Runs the program under test.
RunResult runExe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

std::vector<std::uint8_t> readBytes(const fs::path& p);
void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes);
void writeText(const fs::path& p, const std::string& text);
std::string readText(const fs::path& p);

// Makes a WAV file with sox: `samples` samples per channel of a sine, in the
// given encoding ("signed-integer", "unsigned-integer", "floating-point") and
// bits. Fails the current test when sox does.
void soxWav(const fs::path& out, int channels, int bits, const std::string& encoding, long samples,
            double freq = 441.0);

bool haveTool(const std::string& name);

// The id of a process that has ended, as a killed run leaves in its files.
long endedPid();

// A console run's surroundings: a library folder of its own in a temporary
// home, and no display, so no run can open the window.
struct ConsoleEnv {
    TempDir home;
    std::map<std::string, std::string> vars() const {
        return {{"ZOLT_BORVA_WM_DIR", (home / "lib").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    }
    std::string library() const { return readText(home / "lib" / "library.json"); }
    bool libraryExists() const { return fs::is_directory(home / "lib" / "tables"); }
};

}  // namespace zbtest
