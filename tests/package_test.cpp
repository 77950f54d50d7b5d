// SPDX-License-Identifier: GPL-3.0-or-later
// Installing the program as a desktop program, and its Debian package: the
// real cmake --install, cpack, desktop-file-validate, dpkg-deb and dpkg -S
// against the build folder that holds the program under test.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "cli/version.h"
#include "device/render/png_codec.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using zbtest::TempDir;

// The build folder is taken from where the program under test lies, so that program must sit at
// the top of its build folder. The same path later feeds cmake --install and leads cpack to
// CPackConfig.cmake.
const fs::path buildDir = fs::path(ZB_EXE).parent_path();
// Read twice: expectedFiles() turns each size into a path, and checkInstalled() decodes the
// picture at that path and compares its width and height. A size added here is therefore demanded
// from the install and checked at once.
constexpr int iconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// Every file an install puts below its prefix.
std::set<std::string> expectedFiles() {
    // checkInstalled() compares this set for equality, so a file too many fails just as a missing
    // one does. A newly installed file has to be named here too. ZB_APPSTREAM_ID is joined to its
    // neighbours by literal concatenation and so must be a string literal.
    std::set<std::string> files = {
        "bin/zolt-borva-wm",
        "lib/zolt-borva-wm/zolt-borva-wm-window.so",
        "share/applications/zolt-borva-wm.desktop",
        "share/mime/packages/zolt-borva-wm.xml",
        "share/icons/hicolor/scalable/apps/zolt-borva-wm.svg",
        "share/man/man1/zolt-borva-wm.1.gz",
        "share/doc/zolt-borva-wm/README.md",
        "share/doc/zolt-borva-wm/TitilliumWeb-OFL.txt",
        "share/doc/zolt-borva-wm/copyright",
        "share/doc/zolt-borva-wm/changelog.gz",
        "share/doc/zolt-borva-wm-window/copyright",
        "share/doc/zolt-borva-wm-window/changelog.gz",
        "share/metainfo/" ZB_APPSTREAM_ID ".metainfo.xml",
        "share/bash-completion/completions/zolt-borva-wm",
    };
    // Size 16 gives share/icons/hicolor/16x16/apps/zolt-borva-wm.png.
    for (int n : iconSizes)
        files.insert("share/icons/hicolor/" + std::to_string(n) + "x" + std::to_string(n) + "/apps/zolt-borva-wm.png");
    return files;
}

// Paths come back relative to root, so trees unpacked in different places can be compared with
// each other. Directories are left out, which means an empty folder goes unnoticed. A root that
// does not exist makes the iterator throw rather than give an empty set.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.insert(e.path().lexically_relative(root).string());
    return files;
}

// Line ends are dropped and blank lines kept: "a\n\nb\n" gives "a", "" and "b", with no empty
// entry for the final line end. helpSettings() relies on the blank lines to see where a block
// ends.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// For tools whose failure is itself a test failure. It returns a value, so it can only use EXPECT:
// after a failure the caller goes on with whatever output there was. argv needs at least the
// program's name, since the message reads argv[0].
zbtest::RunResult mustRun(const std::vector<std::string>& argv) {
    auto r = zbtest::run(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
    return r;
}

// The settings the program's --help names, from its own table.
std::vector<std::string> helpSettings() {
    // The names come from the running program, so a setting added to --help is at once demanded of
    // the manual page and of the user's README.
    auto help = zbtest::runExe({"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    std::vector<std::string> names;
    bool inSettings = false;
    for (const auto& l : lines(help.out)) {
        // A line beginning with "Settings" opens the block and the next empty line closes it.
        // Lines of the same shape elsewhere in the help are not taken for settings.
        if (l.starts_with("Settings")) inSettings = true;
        else if (l.empty()) inSettings = false;
        std::smatch m;
        // A setting is two blanks, a name of capitals and underscores, two blanks and its text: "
        // SOME_NAME  what it does" gives SOME_NAME. Continuation lines and names with digits in
        // them do not match.
        if (inSettings && std::regex_match(l, m, std::regex("  ([A-Z_]+)  .*"))) names.push_back(m[1]);
    }
    // The callers loop over these names, and a loop over nothing passes. This floor makes a
    // changed help layout fail here instead of quietly emptying their checks.
    EXPECT_GE(names.size(), 3u) << help.out;
    return names;
}

// The text of one section (.SH) of a manual page's source.
std::string manSection(const std::string& man, const std::string& heading) {
    // The line ends on both sides make the heading match as a whole line, so a longer heading that
    // starts the same is not taken. It must be given as the source writes it, quotes included.
    const std::string start = "\n.SH " + heading + "\n";
    const auto at = man.find(start);
    // A missing section gives an empty text, so the searches the caller makes in it fail and name
    // what they looked for.
    if (at == std::string::npos) return "";
    const auto end = man.find("\n.SH ", at + start.size());
    // The length is counted from behind the heading. For FILES, start is 11 characters long: found
    // at 100 with the next section at 150, the text is the 39 characters from 111 on. The last
    // section has no follower and runs to the end of the page.
    return man.substr(at + start.size(), end == std::string::npos ? std::string::npos : end - at - start.size());
}

// The manual page beyond --help: every setting, the files it keeps, the exit
// statuses and examples, and groff finds nothing to warn about.
void checkManPage(const fs::path& gz) {
    const std::string man = mustRun({"zcat", gz.string()}).out;
    const std::string environment = manSection(man, "ENVIRONMENT");
    for (const auto& name : helpSettings()) {
        // Each setting must stand alone on a bold line of its own; a mention in running text is
        // not enough.
        EXPECT_NE(environment.find(".B " + name + "\n"), std::string::npos) << name << " in:\n" << environment;
    }
    EXPECT_NE(environment.find("XDG_CONFIG_HOME"), std::string::npos);
    const std::string files = manSection(man, "FILES");
    // These strings are searched in the page's source, where a hyphen is written as \-, hence the
    // doubled backslashes in the literals here and below.
    for (const char* f : {"zolt\\-borva\\-wavetable\\-manager/", "library.json", "known_hosts", "tables/", "sets/<name>/"})
        EXPECT_NE(files.find(f), std::string::npos) << f << " in:\n" << files;
    // The heading has two words, so the source quotes it, and the quotes belong to what is
    // searched for.
    const std::string exits = manSection(man, "\"EXIT STATUS\"");
    // The three plain numbers are worked cases of 128 + the signal: 130 for SIGINT (2), 143 for
    // SIGTERM (15) and 141 for SIGPIPE (13).
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 128 + the signal\n", "130", "143", "141"})
        EXPECT_NE(exits.find(status), std::string::npos) << status << " in:\n" << exits;
    const std::string examples = manSection(man, "EXAMPLES");
    for (const char* example : {"\\-\\-add 1 pad.wav", "\\-\\-write ", "\\-\\-write\\-ssh ", "\\-\\-install\\-ssh "})
        EXPECT_NE(examples.find(example), std::string::npos) << example << " in:\n" << examples;
    // Each command on a line of its own, never filled into one line with the next.
    bool verbatim = false;
    for (const auto& l : lines(examples)) {
        // .nf switches filling off and .fi switches it on again; any other line leaves the state
        // as it was. A command line is good only while the last of the two seen was .nf.
        if (l == ".nf" || l == ".fi") verbatim = l == ".nf";
        if (l.starts_with("zolt\\-borva\\-wm ")) {
            EXPECT_TRUE(verbatim) << l << " is filled with the lines around it";
        }
    }
    TempDir tmp;
    zbtest::writeText(tmp / "zolt-borva-wm.1", man);
    // -ww turns on all of groff's warnings and -z drops the formatted page, so what is left on the
    // error output is complaints. Warnings alone need not change the exit status, which is why the
    // output is compared with nothing as well.
    auto groff = zbtest::run({"groff", "-man", "-ww", "-z", (tmp / "zolt-borva-wm.1").string()});
    EXPECT_EQ(groff.status, 0) << groff.err;
    EXPECT_EQ(groff.err, "") << "groff warns about the manual page";
    auto lexgrog = zbtest::run({"lexgrog", (tmp / "zolt-borva-wm.1").string()});
    EXPECT_EQ(lexgrog.status, 0) << lexgrog.out << lexgrog.err << "man's whatis parser finds no NAME line";
}

// The doc folder's README is the user's: the program's use, its settings and
// its files, and nothing of building or testing it.
void checkUserReadme(const fs::path& readme) {
    const std::string text = zbtest::readText(readme);
    // With a line end on both sides the heading has to be a whole line at exactly this level; "###
    // Files" or "## Files and more" would not do.
    for (const char* heading : {"\n## The window\n", "\n## The console\n", "\n## Settings\n", "\n## Files\n"})
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
    for (const auto& name : helpSettings()) EXPECT_NE(text.find("`" + name + "`"), std::string::npos) << name;
    for (const char* file : {"`library.json`", "`tables/`", "`known_hosts`", "`your-sounds.json`", "`sets/<name>/`"})
        EXPECT_NE(text.find(file), std::string::npos) << file;
    // A plain search of the whole text: even a passing mention of one of these words in the user's
    // README fails.
    for (const char* devOnly : {"scripts/", "cmake", "ctest", "build/", "examples/"})
        EXPECT_EQ(text.find(devOnly), std::string::npos) << devOnly << " is for the repository's README";
}

// The Debian doc files of one package: a machine-readable copyright with
// both licences (the font's in full) and a changelog of this version.
void checkDebianDocs(const fs::path& docdir) {
    // Runs once for each package's doc folder, so the trace tells which of the two a failure
    // belongs to.
    SCOPED_TRACE(docdir.string());
    const std::string copyright = zbtest::readText(docdir / "copyright");
    EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    for (const char* field : {"\nFiles: *\nCopyright: ", "\nLicense: GPL-3+\n", "\nFiles: third_party/fonts/*\n",
                              "\nLicense: OFL-1.1\n", "/usr/share/common-licenses/GPL-3"})
        EXPECT_NE(copyright.find(field), std::string::npos) << field;
    // Every line of the font's licence, as a continuation line.
    for (const auto& l : lines(zbtest::readText(fs::path(ZB_SOURCE_DIR) / "third_party/fonts/OFL.txt"))) {
        const std::string line = std::regex_replace(l, std::regex("\\s+$"), "");
        if (!line.empty()) {
            EXPECT_NE(copyright.find("\n " + line + "\n"), std::string::npos) << line;
        }
    }
    // The shape of the whole file: a line is empty, begins with a blank as a continuation, or is
    // "Name: value". The field pattern wants a blank after the colon, so a bare "License:" fails.
    for (const auto& l : lines(copyright))
        EXPECT_TRUE(l.empty() || l.starts_with(" ") || std::regex_match(l, std::regex("[A-Z][A-Za-z-]*: .*")))
            << "not a field nor a continuation: " << l;

    TempDir tmp;
    // The changelog is unpacked into a file because dpkg-parsechangelog is given a path to plain
    // text with -l.
    zbtest::writeText(tmp / "changelog", mustRun({"zcat", (docdir / "changelog.gz").string()}).out);
    auto parsed = mustRun({"dpkg-parsechangelog", "-l", (tmp / "changelog").string(), "-S", "Version"});
    // The whole output is compared, so the changelog's newest entry must carry exactly the
    // program's version: for 1.2.3 an entry of 1.2.3-1 fails.
    EXPECT_EQ(parsed.out, std::string(zb::programVersion()) + "\n");
}

// The AppStream metainfo: valid for appstreamcli, named by its id, launching
// the installed menu entry, with this version among its releases and the
// README's own pictures as its screenshots.
void checkMetainfo(const fs::path& prefix) {
    const fs::path file = prefix / "share/metainfo" / (std::string(ZB_APPSTREAM_ID) + ".metainfo.xml");
    // --no-net keeps the check from depending on a connection, so the addresses in the file are
    // not fetched. The output is searched for warning and error lines as well, beyond what the
    // exit status says.
    auto v = zbtest::run({"appstreamcli", "validate", "--no-net", "--pedantic", file.string()});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out.find("\nW: "), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("\nE: "), std::string::npos) << v.out;
    const std::string xml = zbtest::readText(file);
    EXPECT_NE(xml.find("<id>" ZB_APPSTREAM_ID "</id>"), std::string::npos);
    std::smatch m;
    // m[1] is read right below, so a missing launchable has to stop here. The ASSERT leaves only
    // this function; checkInstalled() goes on with its next step. The match points into xml, which
    // must outlive it.
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<launchable type=\"desktop-id\">([^<]+)</launchable>")));
    EXPECT_TRUE(fs::exists(prefix / "share/applications" / m[1].str())) << m[1];
    // The search stops after the version's closing quote, so further attributes such as a date may
    // follow it.
    EXPECT_NE(xml.find("<release version=\"" + std::string(zb::programVersion()) + "\""), std::string::npos);
    EXPECT_NE(xml.find("<project_license>GPL-3.0-or-later AND OFL-1.1</project_license>"), std::string::npos);
    EXPECT_NE(xml.find("<category>Audio</category>"), std::string::npos);
    const std::string readme = zbtest::readText(fs::path(ZB_SOURCE_DIR) / "README.md");
    int screenshots = 0;
    // The first group is greedy and ends at the last slash, since the second may hold none: an
    // address ending in "images/window.png" splits into everything up to "images/" and
    // "window.png". The first part must equal ZB_SCREENSHOTS_URL, the second must be a picture the
    // README links.
    const std::regex image("<image>(https://[^<]+/)([^/<]+)</image>");
    for (std::sregex_iterator it(xml.begin(), xml.end(), image), end;
         it != end; ++it, ++screenshots) {
        EXPECT_EQ((*it)[1].str(), ZB_SCREENSHOTS_URL);
        EXPECT_NE(readme.find("](docs/images/" + (*it)[2].str() + ")"), std::string::npos)
            << (*it)[2] << " is no picture of the README";
    }
    // Without a screenshot the loop above would check nothing and pass.
    EXPECT_GE(screenshots, 1);
}

// The installed type of .wt files, read by the real update-mime-database
// into a database of its own beside the system's: GIO then names a .wt file
// (by its name, and by its "vawt" header when its name has no ending) and a WAV file
// by the types the menu entry lists.
void checkFileTypes(const fs::path& prefix) {
    TempDir data;
    fs::create_directories(data / "mime/packages");
    fs::copy_file(prefix / "share/mime/packages/zolt-borva-wm.xml", data / "mime/packages/zolt-borva-wm.xml");
    // The fresh database comes first and the system's after it, which still supplies the types the
    // program does not install, such as WAV. XDG_DATA_HOME names a folder that is never made, so
    // types the user has set up cannot change the result.
    const std::map<std::string, std::string> env{{"XDG_DATA_DIRS", data.path().string() + ":/usr/share"},
                                                 {"XDG_DATA_HOME", (data / "no-home").string()}};
    auto made = zbtest::run({"update-mime-database", (data / "mime").string()}, env);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(made.err, "") << "no complaint about the file";
    // A globs2 line is weight:type:pattern. The search starts at the first colon, so the weight is
    // left open.
    EXPECT_NE(zbtest::readText(data / "mime/globs2").find(":audio/x-wavetable:*.wt\n"), std::string::npos);

    // The tag "vawt" followed by 24 more bytes; only the recognition of the type is tested with
    // this file.
    zbtest::writeBytes(data / "bells.wt", {'v', 'a', 'w', 't', 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0});
    // The same bytes under a name without an ending: the name gives nothing to match, so only the
    // rule for the header can find the type.
    fs::copy_file(data / "bells.wt", data / "bells");
    zbtest::soxWav(data / "pad.wav", 1, 16, "signed-integer", 2048);
    for (const auto& [file, type] : {std::pair{"bells.wt", "audio/x-wavetable"}, std::pair{"bells", "audio/x-wavetable"},
                                     std::pair{"pad.wav", "audio/x-wav"}}) {
        // gio needs the same environment as update-mime-database; without it, it would look in the
        // machine's own database and not in the one just made.
        auto info = zbtest::run({"gio", "info", "-a", "standard::content-type", (data / file).string()}, env);
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("standard::content-type: " + std::string(type) + "\n"), std::string::npos)
            << file << ": " << info.out;
    }
}

// What a prefix must hold, whether cmake --install or the package filled it.
void checkInstalled(const fs::path& prefix) {
    // Equality in both directions. For the packages this also shows that the two together hold the
    // whole install.
    EXPECT_EQ(filesBelow(prefix), expectedFiles());
    EXPECT_NE(fs::status(prefix / "bin/zolt-borva-wm").permissions() & fs::perms::owner_exec, fs::perms::none);

    // The installed completion is one bash loads for the command.
    auto completion = zbtest::run({"bash", "--norc", "-c", "source \"$0\" && complete -p zolt-borva-wm",
                                   (prefix / "share/bash-completion/completions/zolt-borva-wm").string()});
    // The script's path goes in as $0 and is quoted there, so a prefix with a blank in it works.
    // complete -p prints the registration back, which proves that sourcing the file really bound
    // the function to the command.
    EXPECT_EQ(completion.out, "complete -F _zolt_borva_wm zolt-borva-wm\n") << completion.err;

    const fs::path entry = prefix / "share/applications/zolt-borva-wm.desktop";
    auto v = zbtest::run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    // The validator can print hints and still return 0, so its output has to be empty too.
    EXPECT_EQ(v.out + v.err, "") << "no hints either";
    const std::string desktop = zbtest::readText(entry);
    for (const char* line : {"Name=ZOLT Borva Wavetable Manager", "Icon=zolt-borva-wm", "Type=Application"})
        EXPECT_NE(desktop.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    // The entry may stand first or after others that end in a semicolon: "AudioVideo;Audio;"
    // matches, "AudioVideo;" alone does not. The MimeType check below is built the same way.
    EXPECT_TRUE(std::regex_search(desktop, std::regex("\nCategories=([^\n]*;)?Audio;"))) << desktop;
    EXPECT_TRUE(std::regex_search(desktop, std::regex("\nComment=[^\n]+\n"))) << desktop;
    // "Open with" offers the program for WAV and .wt files and hands it every file chosen.
    EXPECT_TRUE(std::regex_search(desktop, std::regex("\nExec=\"[^\n]*\" %F\n"))) << desktop;
    for (const char* type : {"audio/x-wav", "audio/wav", "audio/vnd.wave", "audio/x-wavetable"})
        EXPECT_TRUE(std::regex_search(desktop, std::regex("\nMimeType=([^\n]*;)?" + std::string(type) + ";")))
            << type << " in\n" << desktop;
    checkFileTypes(prefix);

    for (int n : iconSizes) {
        const std::string size = std::to_string(n) + "x" + std::to_string(n);
        auto png = zb::decodePng(zbtest::readBytes(prefix / "share/icons/hicolor" / size / "apps/zolt-borva-wm.png"));
        // The lines below read through png, so an unreadable icon ends checkInstalled() here and
        // the checks after the icons do not run.
        ASSERT_TRUE(png) << size;
        EXPECT_EQ(png->width, n);
        EXPECT_EQ(png->height, n);
        // A tile with transparent corners, drawn on: not a blank square.
        EXPECT_EQ(png->rgba[3], 0) << size << ": the top left corner lies outside the rounded tile";
        std::set<std::uint32_t> colours;
        // Each pixel's red, green and blue are packed into one number, 255, 128, 0 becoming
        // 0xFF8000. Alpha is left out, so a plain tile with soft edges does not pass for a drawing
        // by its transparency alone.
        for (std::size_t i = 0; i < png->rgba.size(); i += 4)
            colours.insert(png->rgba[i] << 16 | png->rgba[i + 1] << 8 | png->rgba[i + 2]);
        EXPECT_GT(colours.size(), 20u) << size;
    }
    const std::string svg = zbtest::readText(prefix / "share/icons/hicolor/scalable/apps/zolt-borva-wm.svg");
    EXPECT_TRUE(svg.starts_with("<?xml") && svg.find("<svg") != std::string::npos);
    EXPECT_EQ(svg.find("<image"), std::string::npos) << "vectors, not a picture inside the SVG";

    auto man = mustRun({"zcat", (prefix / "share/man/man1/zolt-borva-wm.1.gz").string()});
    EXPECT_NE(man.out.find(".TH ZOLT-BORVA-WM \"1\""), std::string::npos);
    // The closing \fR is part of the search, so an option counts only when its full name is set in
    // bold, not when a longer one begins with it.
    for (const char* option : {"add", "read", "write\\-ssh", "find\\-ssh", "install\\-ssh", "check\\-update",
                               "update\\-ssh", "version"})
        EXPECT_NE(man.out.find(std::string("\\fB\\-\\-") + option + "\\fR"), std::string::npos) << option;
    EXPECT_NE(man.out.find("ZOLT_BORVA_WM_PASSWORD"), std::string::npos);
    checkManPage(prefix / "share/man/man1/zolt-borva-wm.1.gz");
    checkUserReadme(prefix / "share/doc/zolt-borva-wm/README.md");
    checkDebianDocs(prefix / "share/doc/zolt-borva-wm");
    checkDebianDocs(prefix / "share/doc/zolt-borva-wm-window");
    checkMetainfo(prefix);

    // The installed program opens the window from the installed module:
    // without a display it gets as far as looking for one.
    TempDir library;
    auto window = zbtest::run({(prefix / "bin/zolt-borva-wm").string()},
                              {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ZOLT_BORVA_WM_DIR", library.path().string()}});
    // The exact message matters: a module that is not installed gives a different one, which the
    // test of the packages checks. This one shows that the module was found below the prefix.
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err, "cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n");
}

}  // namespace

TEST(Package, InstallPutsEveryFileInItsPlace) {
    // A prefix with a blank in it, as a user's own folder may have.
    TempDir tmp;
    const fs::path prefix = tmp / "my programs";
    mustRun({"cmake", "--install", buildDir.string(), "--prefix", prefix.string()});
    checkInstalled(prefix);

    // The menu entry starts the installed program, wherever that is.
    const std::string desktop = zbtest::readText(prefix / "share/applications/zolt-borva-wm.desktop");
    // checkInstalled() asks only for some quoted command; here it must be this prefix's program.
    // The quotes keep the blank in "my programs" from splitting the path in two.
    EXPECT_NE(desktop.find("\nExec=\"" + (prefix / "bin/zolt-borva-wm").string() + "\" %F\n"), std::string::npos)
        << desktop;
    auto version = zbtest::run({(prefix / "bin/zolt-borva-wm").string(), "--version"},
                               {{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("zolt-borva-wm ")) << version.out;
}

// The packages are built once and then looked at in turn: each unpacked alone, the console run
// without the window, both merged and checked like an install, their libraries traced to the
// packages that own them, and last the linking and lintian. The later steps use the folders and
// the fields gathered in the first loop.
TEST(Package, TwoDebsNameEveryLibraryTheyNeedAndOnlyTheWindowsNeedsGtk) {
    TempDir tmp;
    mustRun({"cpack", "-G", "DEB", "--config", (buildDir / "CPackConfig.cmake").string(), "-B",
             (tmp / "out").string()});
    // The console's package and the window's, by their Package field.
    struct deb {
        std::string path;
        // The raw line is kept beside the bare names, for the version the window's package demands
        // and for the failure messages.
        std::string dependsField;
        std::set<std::string> depends;
        std::set<std::string> files;
    };
    std::map<std::string, deb> debs;
    // Takes the name that opens each entry and leaves its version out: "Depends: libc6 (>= 2.36),
    // ca-certificates" gives libc6 and ca-certificates. An alternative after "|" is not taken.
    const std::regex name("(?:^Depends: |, )([a-z0-9][a-z0-9.+-]*)");
    for (const auto& e : fs::directory_iterator(tmp / "out")) {
        // cpack may leave its working folder beside the packages.
        if (e.path().extension() != ".deb") continue;
        EXPECT_TRUE(std::regex_match(e.path().filename().string(),
                                     std::regex("zolt-borva-wm(-window)?_[0-9]+\\.[0-9]+\\.[0-9]+_[a-z0-9]+\\.deb")))
            << e.path().filename();
        const auto fields = lines(mustRun({"dpkg-deb", "-f", e.path().string(), "Package", "Section", "Depends"}).out);
        // The checks below index three lines, so a package that lacks one of the fields must stop
        // the test here.
        ASSERT_EQ(fields.size(), 3u);
        ASSERT_TRUE(fields[0].starts_with("Package: ")) << fields[0];
        EXPECT_EQ(fields[1], "Section: sound");
        deb d{e.path().string(), fields[2], {}, {}};
        for (std::sregex_iterator it(fields[2].begin(), fields[2].end(), name), end; it != end; ++it)
            d.depends.insert((*it)[1]);
        // substr(9) cuts off "Package: ". Each package gets a folder named after itself, which the
        // run of the console alone below finds again.
        const fs::path alone = tmp / "alone" / fields[0].substr(9);
        fs::create_directories(alone);
        mustRun({"dpkg-deb", "-x", d.path, alone.string()});
        d.files = filesBelow(alone);
        debs[fields[0].substr(9)] = d;
    }
    ASSERT_EQ(debs.size(), 2u);
    // operator[] would silently add an empty entry for a missing name, so both are asserted before
    // the references are taken.
    ASSERT_TRUE(debs.contains("zolt-borva-wm") && debs.contains("zolt-borva-wm-window"));
    const deb& console = debs["zolt-borva-wm"];
    const deb& window = debs["zolt-borva-wm-window"];
    EXPECT_TRUE(console.depends.contains("libc6")) << console.dependsField;
    EXPECT_TRUE(console.depends.contains("ca-certificates")) << console.dependsField;
    // A prefix is enough here: libglib2.0-0 is caught by "libglib", while libc6 passes.
    for (const auto& d : console.depends)
        EXPECT_FALSE(std::regex_search(d, std::regex("^lib(gtk|webkit|javascriptcore|glib|soup)"))) << d;
    EXPECT_TRUE(window.depends.contains("libgtk-3-0")) << window.dependsField;
    // The window's package asks for exactly this version of the console's. The search ends behind
    // the version and leaves open what follows it.
    EXPECT_NE(window.dependsField.find("zolt-borva-wm (= " + std::string(zb::programVersion())), std::string::npos)
        << window.dependsField;
    EXPECT_TRUE(console.files.contains("usr/bin/zolt-borva-wm"));
    EXPECT_TRUE(console.files.contains("usr/share/bash-completion/completions/zolt-borva-wm"));
    EXPECT_TRUE(window.files.contains("usr/lib/zolt-borva-wm/zolt-borva-wm-window.so"));
    EXPECT_TRUE(window.files.contains("usr/share/applications/zolt-borva-wm.desktop"));
    EXPECT_TRUE(window.files.contains("usr/share/mime/packages/zolt-borva-wm.xml"));
    // dpkg refuses a package that brings a file another one already owns, so the two must share
    // none.
    for (const auto& f : console.files) EXPECT_FALSE(window.files.contains(f)) << f << " is in both packages";

    // The console alone, as a machine without a display installs it: its
    // commands run, and the window is missing by name.
    const fs::path alone = tmp / "alone/zolt-borva-wm/usr";
    TempDir library;
    const std::map<std::string, std::string> env{
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ZOLT_BORVA_WM_DIR", library.path().string()}};
    auto versionRun = zbtest::run({(alone / "bin/zolt-borva-wm").string(), "--version"}, env);
    EXPECT_EQ(versionRun.status, 0) << versionRun.err;
    auto noWindow = zbtest::run({(alone / "bin/zolt-borva-wm").string()}, env);
    EXPECT_EQ(noWindow.status, 1);
    EXPECT_TRUE(noWindow.err.starts_with("Cannot open the window: its module zolt-borva-wm-window.so is not installed"))
        << noWindow.err;

    // Both unpacked into one clean place: the files they hold are the install's.
    const fs::path root = tmp / "root";
    // Both go into the same root, so their trees merge as they would on a real system.
    for (const auto& [package, d] : debs) mustRun({"dpkg-deb", "-x", d.path, root.string()});
    ASSERT_TRUE(fs::is_directory(root / "usr"));
    for (const auto& f : filesBelow(root)) EXPECT_TRUE(f.starts_with("usr/")) << f;
    checkInstalled(root / "usr");
    // A package is unpacked here below a temporary root, but its menu entry must name the path it
    // will have once installed, not the one in this test.
    EXPECT_NE(zbtest::readText(root / "usr/share/applications/zolt-borva-wm.desktop")
                  .find("\nExec=\"/usr/bin/zolt-borva-wm\" %F\n"),
              std::string::npos);

    // Every library the program and its window ask for by name is found,
    // and comes from a package its own .deb depends on.
    for (const auto& [file, depends, dependsField] :
         {std::tuple{"usr/bin/zolt-borva-wm", console.depends, console.dependsField},
          std::tuple{"usr/lib/zolt-borva-wm/zolt-borva-wm-window.so", window.depends, window.dependsField}}) {
        SCOPED_TRACE(file);
        const fs::path exe = root / file;
        std::vector<std::string> needed;
        for (const auto& l : lines(mustRun({"objdump", "-p", exe.string()}).out)) {
            std::smatch m;
            // Only the libraries the file itself asks for; ldd below also lists what those pull
            // in, which is for their own packages to depend on.
            if (std::regex_match(l, m, std::regex("\\s*NEEDED\\s+(\\S+)"))) needed.push_back(m[1]);
        }
        ASSERT_FALSE(needed.empty());
        std::map<std::string, std::string> found;
        for (const auto& l : lines(mustRun({"ldd", exe.string()}).out)) {
            std::smatch m;
            // "libz.so.1 => /lib/libz.so.1 (0x7f00)" is stored as the path /lib/libz.so.1 under
            // libz.so.1. Lines without an arrow, such as the kernel's own vdso, are passed over.
            if (std::regex_match(l, m, std::regex("\\s*(\\S+) => (.*) \\(0x[0-9a-f]+\\)"))) found[m[1]] = m[2];
            EXPECT_EQ(l.find("not found"), std::string::npos) << l;
        }
        for (const auto& lib : needed) {
            ASSERT_TRUE(found.contains(lib)) << lib << " is not found";
            // Debian's merged /usr: the package may list the path with or without it.
            fs::path path = found[lib];
            auto owner = zbtest::run({"dpkg", "-S", path.string()});
            if (owner.status != 0) {
                const std::string p = path.string();
                // The second try uses the other spelling: /usr/lib/x is asked for as /lib/x, as
                // substr(4) drops "/usr", and /lib/x as /usr/lib/x.
                owner = zbtest::run({"dpkg", "-S", p.starts_with("/usr/") ? p.substr(4) : "/usr" + p});
            }
            ASSERT_EQ(owner.status, 0) << lib << " at " << path << " belongs to no package";
            // dpkg -S answers "libc6:amd64: /path" or "libc6: /path"; the text before the first
            // colon is the package's name in both.
            const std::string package = owner.out.substr(0, owner.out.find_first_of(":"));
            EXPECT_TRUE(depends.contains(package)) << lib << " comes from " << package << ", not in " << dependsField;
        }
    }

    // So does every library the program opens only when a command needs it.
    for (const char* soname : {ZB_LIBSSH_SONAME, ZB_LIBCURL_SONAME, ZB_LIBZIP_SONAME, ZB_CAIRO_SONAME,
                               ZB_FREETYPE_SONAME, ZB_LIBPNG_SONAME}) {
        SCOPED_TRACE(soname);
        // These libraries are not among the NEEDED entries, so ldd cannot place them. The test
        // loads each one itself and asks the loader which file it took.
        void* opened = dlopen(soname, RTLD_LAZY);
        ASSERT_TRUE(opened) << dlerror();
        link_map* map = nullptr;
        ASSERT_EQ(dlinfo(opened, RTLD_DI_LINKMAP, &map), 0);
        // Copied into a string before dlclose, because the link map and its name belong to the
        // loaded library.
        const std::string path = map->l_name;
        dlclose(opened);
        auto owner = zbtest::run({"dpkg", "-S", path});
        if (owner.status != 0) owner = zbtest::run({"dpkg", "-S", path.starts_with("/usr/") ? path.substr(4) : "/usr" + path});
        ASSERT_EQ(owner.status, 0) << path << " belongs to no package";
        const std::string package = owner.out.substr(0, owner.out.find_first_of(":"));
        // Checked against the console's package only; the window's package depends on that one and
        // gets them with it.
        EXPECT_TRUE(console.depends.contains(package)) << package << " is not in " << console.dependsField;
    }

    // Linked as Debian's hardening asks: relro always; with ZB_HARDENING
    // (the packages' release build) bind-now, the stack protector and
    // fortified calls too.
    for (const char* file : {"usr/bin/zolt-borva-wm", "usr/lib/zolt-borva-wm/zolt-borva-wm-window.so"}) {
        SCOPED_TRACE(file);
        const std::string headers = mustRun({"objdump", "-p", (root / file).string()}).out;
        EXPECT_NE(headers.find("RELRO"), std::string::npos);
        // A build without the hardening option is held to relro alone.
        if (!ZB_HARDENED) continue;
        const std::string dynamic = mustRun({"readelf", "-d", (root / file).string()}).out;
        EXPECT_TRUE(std::regex_search(dynamic, std::regex("\\(FLAGS\\)\\s+BIND_NOW"))) << "bind-now:\n" << dynamic;
        const std::string symbols = mustRun({"objdump", "-T", (root / file).string()}).out;
        EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << "stack protector";
        // Matches checked libc calls such as __memcpy_chk. The word boundary keeps
        // __stack_chk_fail from counting, so the stack protector cannot stand in for fortified
        // calls.
        EXPECT_TRUE(std::regex_search(symbols, std::regex("__[a-z_]+_chk\\b"))) << "fortified functions";
    }

    // What Debian's own checker says of both: no error and no warning.
    if (!zbtest::haveTool("lintian")) {
        // The skip leaves the test at once, so lintian has to stay the last step: anything placed
        // after it would not run on a machine without the tool.
        GTEST_SKIP() << "lintian is not installed (scripts/setup installs it)";
    }
    std::vector<std::string> lintian{"lintian", "--fail-on", "error,warning"};
    for (const auto& [package, d] : debs) lintian.push_back(d.path);
    auto lint = zbtest::run(lintian);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    for (const auto& l : lines(lint.out)) EXPECT_FALSE(l.starts_with("E: ") || l.starts_with("W: ")) << l;
}

TEST(Package, TheProjectCarriesTheGplAndTheFontsLicence) {
    const fs::path source = ZB_SOURCE_DIR;
    const std::string copying = zbtest::readText(source / "COPYING");
    EXPECT_TRUE(copying.starts_with("                    GNU GENERAL PUBLIC LICENSE\n                       Version 3, "))
        << copying.substr(0, 200);
    // Debian keeps the licence's text there. On a system without that file only the opening lines
    // above are checked.
    if (fs::exists("/usr/share/common-licenses/GPL-3")) {
        EXPECT_EQ(copying, zbtest::readText("/usr/share/common-licenses/GPL-3")) << "the licence's text, verbatim";
    }
    EXPECT_TRUE(fs::exists(source / "third_party/fonts/OFL.txt"));
}

TEST(Package, EverySourceFileNamesItsLicence) {
    const fs::path source = ZB_SOURCE_DIR;
    // What counts as a named licence is decided in the script; the test takes its exit status and
    // shows its output when it fails.
    auto check = zbtest::run({(source / "scripts/spdx-check").string()});
    EXPECT_EQ(check.status, 0) << "files without \"SPDX-License-Identifier: GPL-3.0-or-later\" in their first comment:\n"
                               << check.out << check.err;
}

TEST(Package, ThePackagesBuildLeavesOutTestsBenchesAndTheWindowTestsBuild) {
    // Configured with the options scripts/package gives: only what ships is built.
    const fs::path source = ZB_SOURCE_DIR;
    std::vector<std::string> configure{"cmake", "-S", source.string(), "-G", "Ninja"};
    // The options are read out of the script's text and the script itself is not run, so the test
    // follows a change made there. A value is taken only as far as letters and digits go.
    const std::string script = zbtest::readText(source / "scripts/package");
    const std::regex option("-D[A-Z_]+=[A-Za-z0-9]+");
    for (std::sregex_iterator it(script.begin(), script.end(), option), end; it != end; ++it)
        configure.push_back(it->str());
    // The options this test is about must really have been found; otherwise the configure step
    // would run on defaults.
    for (const char* option : {"-DZB_TESTS=OFF", "-DZB_BENCH=OFF", "-DZB_HARDENING=ON", "-DCMAKE_BUILD_TYPE=Release"})
        EXPECT_NE(std::find(configure.begin(), configure.end(), option), configure.end()) << option;
    TempDir tmp;
    configure.insert(configure.end(), {"-B", (tmp / "build").string()});
    // Only configured, not compiled: Ninja's target list and build file already tell what would be
    // built and how.
    mustRun(configure);
    const std::string targets = mustRun({"ninja", "-C", (tmp / "build").string(), "-t", "targets", "all"}).out;
    // ninja prints each target as "name: rule". With the colon in the search, the line of
    // zolt-borva-wm-window.so cannot pass for the program's.
    EXPECT_NE(targets.find("zolt-borva-wm: "), std::string::npos);
    EXPECT_NE(targets.find("zolt-borva-wm-window.so: "), std::string::npos);
    for (const char* left : {"e2e", "_test", "_bench", "gtest"}) EXPECT_EQ(targets.find(left), std::string::npos) << left;
    // dpkg-buildflags' hardening reaches every compile and link.
    const std::string ninja = zbtest::readText(tmp / "build/build.ninja");
    for (const char* flag : {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Wl,-z,relro", "-Wl,-z,now"})
        EXPECT_NE(ninja.find(flag), std::string::npos) << flag;
}
