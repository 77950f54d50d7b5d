// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/download.h"

#include <optional>

#include "platform/stream_file.h"

namespace zb {

namespace {

// Whole MB where the cap is a whole number of them, else bytes.
std::string mbText(std::int64_t n) {
    // 268435456 is 256 times 1048576 and gives "256 MB"; 1048577 leaves a remainder and gives
    // "1048577 bytes".
    if (n % (1 << 20) == 0) return std::to_string(n >> 20) + " MB";
    return std::to_string(n) + " bytes";
}

}  // namespace

// Only an answer other than 200 moves on to the next file name, with its URL and status kept in
// notes for the final message. Every other failure ends the download at once.
Result<std::filesystem::path> download(const release& r, const std::filesystem::path& folder, const progressFn& f,
                                       const httpClient& client, const byteReporter& bytes, std::int64_t most) {
    std::string base = downloadBase();
    std::string notes;
    const Error tooBig{"the download is larger than a ZOLT Borva release can be (over " + mbText(most) + ")"};
    auto local = folder / ("ZOLT-Borva-" + r.Version + "-Gen" + std::to_string(r.Gen) + ".zip");
    for (const auto& name : r.files) {
        std::string url = fileURL(base, name);
        std::optional<writeStream> file;
        std::optional<Error> createErr;
        progress p{nullptr, 0, 0, f};
        httpReader reader{
            [&](const httpHead& h) {
                // Declining here makes get return the head without a body error, so the status is
                // still there to be looked at below.
                if (h.status != 200) return false;
                // An unknown length arrives as -1 and passes this test; the count in the body
                // callback then enforces the cap.
                if (h.length > most) {
                    createErr = tooBig;
                    return false;
                }
                auto made = writeStream::create(local, 0666);
                if (!made) {
                    createErr = made.error();
                    return false;
                }
                file.emplace(std::move(*made));
                p.size = h.length;
                // Heard once the answer comes, before any of the body.
                if (bytes) bytes(0, p.size);
                return true;
            },
            [&](std::span<const std::uint8_t> chunk) -> Status {
                // Tested before the write, so the file never grows past the cap.
                if (p.n + static_cast<std::int64_t>(chunk.size()) > most) return fail(tooBig);
                if (auto st = file->write(chunk); !st) return st;
                p.count(chunk.size());
                if (bytes) bytes(p.n, p.size);
                return {};
            }};
        auto res = get(client, url, reader);
        // No response means no file was made.
        if (!res)
            return fail("the download failed (" + res.error().message + "): check this computer's internet connection");
        // Has to come before the file is used: the status is 200 here, yet the head callback left
        // file empty.
        if (createErr) return fail(*createErr);
        if (res->head.status != 200) {
            if (!notes.empty()) notes += ", ";
            notes += url + " (" + std::to_string(res->head.status) + ")";
            continue;
        }
        Status copied = std::move(res->bodyRead);
        if (copied) p.count(0);
        // Closed after a failed copy as well, ahead of the removal. A close that fails spoils the
        // download even when every byte arrived.
        Status closed = file->close();
        if (!copied || !closed) {
            std::error_code ec;
            std::filesystem::remove(local, ec);
            // The cap's error comes back through bodyRead and is known by its message; it is
            // passed on without the advice to try again.
            if (!copied && copied.error().message == tooBig.message) return fail(tooBig);
            return fail("the download stopped (" + (!copied ? copied.error().message : closed.error().message) +
                        "): try again");
        }
        if (f) f(1.0);
        return local;
    }
    return fail("ZOLT Borva " + r.Version + " for Gen " + std::to_string(r.Gen) + " couldn't be downloaded: " + notes);
}

}  // namespace zb
