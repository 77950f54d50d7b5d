// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A service over a library of its own, with a test host and USB drives that
// are folders of the test, so the machine's own drives never answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "test_host.h"
#include "test_support.h"

namespace zbtest {

class AppTest : public ::testing::Test {
protected:
    AppTest() { remake(); }

    // A new service over the same library folder (as at the next start).
    void remake() {
        app.reset();
        zb::appOptions o;
        o.knownHosts = home / "known_hosts";
        o.driveRoots = [this] { return roots; };
        app = std::make_unique<zb::App>(zb::openLibrary(home / "lib"), o);
        app->started(host);
    }
    // A folder that counts as a drive of this computer.
    fs::path drive(const std::string& name) {
        fs::path p = home / "drives" / name;
        fs::create_directories(p);
        roots.push_back(p.string());
        return p;
    }

    // The call's result; a failure fails the test.
    zb::json ok(std::string_view name, zb::json args = zb::json::array());
    // The call's error text; a success fails the test.
    std::string err(std::string_view name, zb::json args = zb::json::array());
    // The same for an edit or Write as the page makes it on the view it was
    // just given: the short arguments (list, slot...) completed with the
    // slot's wavetable id and the view's version.
    zb::json pageOk(std::string_view name, zb::json args = zb::json::array());
    std::string pageErr(std::string_view name, zb::json args = zb::json::array());
    zb::json asPage(std::string_view name, zb::json args);

    TempDir home;
    std::vector<std::string> roots;
    TestHost host;
    std::unique_ptr<zb::App> app;
};

// n wavetables added straight to the library's list, named "<prefix> k".
void fill(zb::library& lib, int list, int n, const std::string& prefix = "t");

// Files in dir as a user picks or drops them: one.wav (mono, one frame),
// two.wav (not a WAV), three.WAV (stereo, two frames and a part one) and
// notes.txt.
void pickedFiles(const fs::path& dir);

// Bytes of a device WAV file of a small table that the seed tells apart.
std::vector<std::uint8_t> wavOf(int frames, float seed);

// A plugin folder on root whose user lists hold n wavetables ("wave 1" ...,
// ten to a list), put there by the device writer; its path.
fs::path pluginWith(const fs::path& root, int n);

// The rows' names of each list of a libView.
std::vector<std::vector<std::string>> names(const zb::json& lib);

}  // namespace zbtest
