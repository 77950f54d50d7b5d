#include "install/download.h"

#include <optional>

#include "platform/stream_file.h"

namespace zb {

Result<std::filesystem::path> download(const release& r, const std::filesystem::path& folder, const progressFn& f,
                                       const httpClient& client, const byteReporter& bytes) {
    std::string base = downloadBase();
    std::string notes;
    auto local = folder / ("ZOLT-Borva-" + r.Version + "-Gen" + std::to_string(r.Gen) + ".zip");
    for (const auto& name : r.files) {
        std::string url = fileURL(base, name);
        std::optional<writeStream> file;
        std::optional<Error> createErr;
        progress p{nullptr, 0, 0, f};
        httpReader reader{
            [&](const httpHead& h) {
                if (h.status != 200) return false;
                auto made = writeStream::create(local, 0666);
                if (!made) {
                    createErr = made.error();
                    return false;
                }
                file.emplace(std::move(*made));
                p.size = h.length;
                return true;
            },
            [&](std::span<const std::uint8_t> chunk) -> Status {
                if (auto st = file->write(chunk); !st) return st;
                p.count(chunk.size());
                if (bytes) bytes(p.n, p.size);
                return {};
            }};
        auto res = get(client, url, reader);
        // No response means no file was made.
        if (!res)
            return fail("the download failed (" + res.error().message + "): check this computer's internet connection");
        if (createErr) return fail(*createErr);
        if (res->head.status != 200) {
            if (!notes.empty()) notes += ", ";
            notes += url + " (" + std::to_string(res->head.status) + ")";
            continue;
        }
        Status copied = std::move(res->bodyRead);
        if (copied) p.count(0);
        Status closed = file->close();
        if (!copied || !closed) {
            std::error_code ec;
            std::filesystem::remove(local, ec);
            return fail("the download stopped (" + (!copied ? copied.error().message : closed.error().message) +
                        "): try again");
        }
        if (f) f(1.0);
        return local;
    }
    return fail("ZOLT Borva " + r.Version + " for Gen " + std::to_string(r.Gen) + " couldn't be downloaded: " + notes);
}

}  // namespace zb
