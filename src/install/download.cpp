#include "install/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/files.h"

namespace zb {

namespace {

class outFile {
public:
    ~outFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    Status create(const std::filesystem::path& p) {
        fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return fail(osError("open", p, errno));
        path_ = p;
        return {};
    }
    Status write(std::span<const std::uint8_t> data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(osError("write", path_, errno));
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }
    Status close() {
        int r = ::close(fd_);
        fd_ = -1;
        if (r != 0) return fail(osError("close", path_, errno));
        return {};
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace

Result<std::filesystem::path> download(const release& r, const std::filesystem::path& folder, const progressFn& f,
                                       const httpClient& client) {
    std::string base = downloadBase();
    std::string notes;
    auto local = folder / ("ZOLT-Borva-" + r.Version + "-Gen" + std::to_string(r.Gen) + ".zip");
    for (const auto& name : r.files) {
        std::string url = fileURL(base, name);
        outFile file;
        std::optional<Error> createErr;
        progress p{nullptr, 0, 0, f};
        httpReader reader{
            [&](const httpHead& h) {
                if (h.status != 200) return false;
                if (auto st = file.create(local); !st) {
                    createErr = st.error();
                    return false;
                }
                p.size = h.length;
                return true;
            },
            [&](std::span<const std::uint8_t> chunk) -> Status {
                if (auto st = file.write(chunk); !st) return st;
                p.count(chunk.size());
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
        Status closed = file.close();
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
