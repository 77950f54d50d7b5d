// SPDX-License-Identifier: GPL-3.0-or-later
// "Add a recording…": WAV files of one pitched sound each, made into
// wavetables of their periods and added as Add adds its files.
#include <fmt/format.h>

#include <filesystem>

#include "desktop/app.h"
#include "platform/files.h"
#include "wav/recording.h"

namespace zb {

Result<addResult> App::AddRecording(int list) {
    shellHost* h = host();
    if (!h) return fail("the window is not ready");
    auto files = h->chooseFiles(fmt::format("Add a recording to USER {}", list + 1),
                                fileFilter{"WAV recordings (*.wav)", {"*.wav", "*.WAV", "*.wave"}});
    if (!files) return fail(files.error());
    return addFiles(list, *files, [](const std::string& path) -> Result<table> {
        auto file = fileReader::open(path);
        if (!file) return fail(file.error());
        return tableFromRecordingFile(*file);
    });
}

}  // namespace zb
