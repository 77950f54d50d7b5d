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

const fs::path buildDir = fs::path(ZB_EXE).parent_path();
constexpr int iconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// Every file an install puts below its prefix.
std::set<std::string> expectedFiles() {
    std::set<std::string> files = {
        "bin/zolt-borva-wm",
        "lib/zolt-borva-wm/zolt-borva-wm-window.so",
        "share/applications/zolt-borva-wm.desktop",
        "share/mime/packages/zolt-borva-wm.xml",
        "share/icons/hicolor/scalable/apps/zolt-borva-wm.svg",
        "share/man/man1/zolt-borva-wm.1.gz",
        "share/doc/zolt-borva-wm/README.md",
        "share/doc/zolt-borva-wm/TitilliumWeb-OFL.txt",
    };
    for (int n : iconSizes)
        files.insert("share/icons/hicolor/" + std::to_string(n) + "x" + std::to_string(n) + "/apps/zolt-borva-wm.png");
    return files;
}

std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) files.insert(e.path().lexically_relative(root).string());
    return files;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

zbtest::RunResult mustRun(const std::vector<std::string>& argv) {
    auto r = zbtest::run(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
    return r;
}

// The installed type of .wt files, read by the real update-mime-database
// into a database of its own beside the system's: GIO then names a .wt file
// (by its name, and by its "vawt" header when its name has no ending) and a WAV file
// by the types the menu entry lists.
void checkFileTypes(const fs::path& prefix) {
    TempDir data;
    fs::create_directories(data / "mime/packages");
    fs::copy_file(prefix / "share/mime/packages/zolt-borva-wm.xml", data / "mime/packages/zolt-borva-wm.xml");
    const std::map<std::string, std::string> env{{"XDG_DATA_DIRS", data.path().string() + ":/usr/share"},
                                                 {"XDG_DATA_HOME", (data / "no-home").string()}};
    auto made = zbtest::run({"update-mime-database", (data / "mime").string()}, env);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(made.err, "") << "no complaint about the file";
    EXPECT_NE(zbtest::readText(data / "mime/globs2").find(":audio/x-wavetable:*.wt\n"), std::string::npos);

    zbtest::writeBytes(data / "bells.wt", {'v', 'a', 'w', 't', 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0});
    fs::copy_file(data / "bells.wt", data / "bells");
    zbtest::soxWav(data / "pad.wav", 1, 16, "signed-integer", 2048);
    for (const auto& [file, type] : {std::pair{"bells.wt", "audio/x-wavetable"}, std::pair{"bells", "audio/x-wavetable"},
                                     std::pair{"pad.wav", "audio/x-wav"}}) {
        auto info = zbtest::run({"gio", "info", "-a", "standard::content-type", (data / file).string()}, env);
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("standard::content-type: " + std::string(type) + "\n"), std::string::npos)
            << file << ": " << info.out;
    }
}

// What a prefix must hold, whether cmake --install or the package filled it.
void checkInstalled(const fs::path& prefix) {
    EXPECT_EQ(filesBelow(prefix), expectedFiles());
    EXPECT_NE(fs::status(prefix / "bin/zolt-borva-wm").permissions() & fs::perms::owner_exec, fs::perms::none);

    const fs::path entry = prefix / "share/applications/zolt-borva-wm.desktop";
    auto v = zbtest::run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out + v.err, "") << "no hints either";
    const std::string desktop = zbtest::readText(entry);
    for (const char* line : {"Name=ZOLT Borva Wavetable Manager", "Icon=zolt-borva-wm", "Type=Application"})
        EXPECT_NE(desktop.find(std::string("\n") + line + "\n"), std::string::npos) << line;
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
        ASSERT_TRUE(png) << size;
        EXPECT_EQ(png->width, n);
        EXPECT_EQ(png->height, n);
        // A tile with transparent corners, drawn on: not a blank square.
        EXPECT_EQ(png->rgba[3], 0) << size << ": the top left corner lies outside the rounded tile";
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < png->rgba.size(); i += 4)
            colours.insert(png->rgba[i] << 16 | png->rgba[i + 1] << 8 | png->rgba[i + 2]);
        EXPECT_GT(colours.size(), 20u) << size;
    }
    const std::string svg = zbtest::readText(prefix / "share/icons/hicolor/scalable/apps/zolt-borva-wm.svg");
    EXPECT_TRUE(svg.starts_with("<?xml") && svg.find("<svg") != std::string::npos);
    EXPECT_EQ(svg.find("<image"), std::string::npos) << "vectors, not a picture inside the SVG";

    auto man = mustRun({"zcat", (prefix / "share/man/man1/zolt-borva-wm.1.gz").string()});
    EXPECT_NE(man.out.find(".TH ZOLT-BORVA-WM \"1\""), std::string::npos);
    for (const char* option : {"add", "read", "write\\-ssh", "find\\-ssh", "install\\-ssh", "check\\-update",
                               "update\\-ssh", "version"})
        EXPECT_NE(man.out.find(std::string("\\fB\\-\\-") + option + "\\fR"), std::string::npos) << option;
    EXPECT_NE(man.out.find("ZOLT_BORVA_WM_PASSWORD"), std::string::npos);

    // The installed program opens the window from the installed module:
    // without a display it gets as far as looking for one.
    TempDir library;
    auto window = zbtest::run({(prefix / "bin/zolt-borva-wm").string()},
                              {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"ZOLT_BORVA_WM_DIR", library.path().string()}});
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
    EXPECT_NE(desktop.find("\nExec=\"" + (prefix / "bin/zolt-borva-wm").string() + "\" %F\n"), std::string::npos)
        << desktop;
    auto version = zbtest::run({(prefix / "bin/zolt-borva-wm").string(), "--version"},
                               {{"ZOLT_BORVA_WM_DIR", (tmp / "lib").string()}});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("zolt-borva-wm ")) << version.out;
}

TEST(Package, TwoDebsNameEveryLibraryTheyNeedAndOnlyTheWindowsNeedsGtk) {
    TempDir tmp;
    mustRun({"cpack", "-G", "DEB", "--config", (buildDir / "CPackConfig.cmake").string(), "-B",
             (tmp / "out").string()});
    // The console's package and the window's, by their Package field.
    struct deb {
        std::string path;
        std::string dependsField;
        std::set<std::string> depends;
        std::set<std::string> files;
    };
    std::map<std::string, deb> debs;
    const std::regex name("(?:^Depends: |, )([a-z0-9][a-z0-9.+-]*)");
    for (const auto& e : fs::directory_iterator(tmp / "out")) {
        if (e.path().extension() != ".deb") continue;
        EXPECT_TRUE(std::regex_match(e.path().filename().string(),
                                     std::regex("zolt-borva-wm(-window)?_[0-9]+\\.[0-9]+\\.[0-9]+_[a-z0-9]+\\.deb")))
            << e.path().filename();
        const auto fields = lines(mustRun({"dpkg-deb", "-f", e.path().string(), "Package", "Section", "Depends"}).out);
        ASSERT_EQ(fields.size(), 3u);
        ASSERT_TRUE(fields[0].starts_with("Package: ")) << fields[0];
        EXPECT_EQ(fields[1], "Section: sound");
        deb d{e.path().string(), fields[2], {}, {}};
        for (std::sregex_iterator it(fields[2].begin(), fields[2].end(), name), end; it != end; ++it)
            d.depends.insert((*it)[1]);
        const fs::path alone = tmp / "alone" / fields[0].substr(9);
        fs::create_directories(alone);
        mustRun({"dpkg-deb", "-x", d.path, alone.string()});
        d.files = filesBelow(alone);
        debs[fields[0].substr(9)] = d;
    }
    ASSERT_EQ(debs.size(), 2u);
    ASSERT_TRUE(debs.contains("zolt-borva-wm") && debs.contains("zolt-borva-wm-window"));
    const deb& console = debs["zolt-borva-wm"];
    const deb& window = debs["zolt-borva-wm-window"];
    EXPECT_TRUE(console.depends.contains("libc6")) << console.dependsField;
    EXPECT_TRUE(console.depends.contains("ca-certificates")) << console.dependsField;
    for (const auto& d : console.depends)
        EXPECT_FALSE(std::regex_search(d, std::regex("^lib(gtk|webkit|javascriptcore|glib|soup)"))) << d;
    EXPECT_TRUE(window.depends.contains("libgtk-3-0")) << window.dependsField;
    EXPECT_NE(window.dependsField.find("zolt-borva-wm (= " + std::string(zb::programVersion())), std::string::npos)
        << window.dependsField;
    EXPECT_TRUE(console.files.contains("usr/bin/zolt-borva-wm"));
    EXPECT_TRUE(window.files.contains("usr/lib/zolt-borva-wm/zolt-borva-wm-window.so"));
    EXPECT_TRUE(window.files.contains("usr/share/applications/zolt-borva-wm.desktop"));
    EXPECT_TRUE(window.files.contains("usr/share/mime/packages/zolt-borva-wm.xml"));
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
    for (const auto& [package, d] : debs) mustRun({"dpkg-deb", "-x", d.path, root.string()});
    ASSERT_TRUE(fs::is_directory(root / "usr"));
    for (const auto& f : filesBelow(root)) EXPECT_TRUE(f.starts_with("usr/")) << f;
    checkInstalled(root / "usr");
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
            if (std::regex_match(l, m, std::regex("\\s*NEEDED\\s+(\\S+)"))) needed.push_back(m[1]);
        }
        ASSERT_FALSE(needed.empty());
        std::map<std::string, std::string> found;
        for (const auto& l : lines(mustRun({"ldd", exe.string()}).out)) {
            std::smatch m;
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
                owner = zbtest::run({"dpkg", "-S", p.starts_with("/usr/") ? p.substr(4) : "/usr" + p});
            }
            ASSERT_EQ(owner.status, 0) << lib << " at " << path << " belongs to no package";
            const std::string package = owner.out.substr(0, owner.out.find_first_of(":"));
            EXPECT_TRUE(depends.contains(package)) << lib << " comes from " << package << ", not in " << dependsField;
        }
    }

    // So does every library the program opens only when a command needs it.
    for (const char* soname : {ZB_LIBSSH_SONAME, ZB_LIBCURL_SONAME, ZB_LIBZIP_SONAME, ZB_CAIRO_SONAME,
                               ZB_FREETYPE_SONAME, ZB_LIBPNG_SONAME}) {
        SCOPED_TRACE(soname);
        void* opened = dlopen(soname, RTLD_LAZY);
        ASSERT_TRUE(opened) << dlerror();
        link_map* map = nullptr;
        ASSERT_EQ(dlinfo(opened, RTLD_DI_LINKMAP, &map), 0);
        const std::string path = map->l_name;
        dlclose(opened);
        auto owner = zbtest::run({"dpkg", "-S", path});
        if (owner.status != 0) owner = zbtest::run({"dpkg", "-S", path.starts_with("/usr/") ? path.substr(4) : "/usr" + path});
        ASSERT_EQ(owner.status, 0) << path << " belongs to no package";
        const std::string package = owner.out.substr(0, owner.out.find_first_of(":"));
        EXPECT_TRUE(console.depends.contains(package)) << package << " is not in " << console.dependsField;
    }
}
