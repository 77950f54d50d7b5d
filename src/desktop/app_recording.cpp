// "Add a recording…": WAV files of one pitched sound each, made into
// wavetables of their periods and added as Add adds its files.
#include <fmt/format.h>

#include <filesystem>

#include "desktop/app.h"
#include "desktop/on_exit.h"
#include "platform/files.h"
#include "wav/recording.h"

namespace zb {

Result<addResult> App::AddRecording(int list) {
    shellHost* h = host();
    if (!h) return fail("the window is not ready");
    auto files = h->chooseFiles(fmt::format("Add a recording to USER {}", list + 1),
                                fileFilter{"WAV recordings (*.wav)", {"*.wav", "*.WAV", "*.wave"}});
    if (!files) return fail(files.error());
    ownChange(true);
    onExit own([this] { ownChange(false); });
    addResult r;
    for (const auto& path : *files) {
        std::string base = std::filesystem::path(path).filename().string();
        auto e = lib_->add(list, path, [&]() -> Result<table> {
            auto file = fileReader::open(path);
            if (!file) return fail(file.error());
            return tableFromRecordingFile(*file);
        });
        if (!e) {
            r.Errors.push_back(base + ": " + e.error().message);
            continue;
        }
        r.Added.push_back(e->Note.empty() ? e->Name : e->Name + " (" + e->Note + ")");
    }
    r.Lib = view();
    return r;
}

}  // namespace zb
