#include "mpc/stored_zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace zb {

namespace {

void put16(std::string& s, std::uint32_t v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}

void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// MS-DOS date and time of now, in local time as unzip expects.
std::pair<std::uint32_t, std::uint32_t> dosNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    std::uint32_t time = std::uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    std::uint32_t date = std::uint32_t(std::max(0, tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return {time, date};
}

}  // namespace

storedZip::storedZip(const std::vector<file>& files) {
    const auto [time, date] = dosNow();
    std::string central;
    std::uint64_t offset = 0;
    for (const auto& f : files) {
        std::uint32_t crc = std::uint32_t(crc32(0L, Z_NULL, 0));
        for (std::size_t at = 0; at < f.data.size();) {
            std::size_t n = std::min<std::size_t>(f.data.size() - at, 1u << 30);
            crc = std::uint32_t(crc32(crc, f.data.data() + at, uInt(n)));
            at += n;
        }
        const auto size = std::uint32_t(f.data.size());
        // The fields both headers share, from "version needed" on.
        std::string common;
        put16(common, 10);  // version needed: stored
        put16(common, 0);   // flags
        put16(common, 0);   // method: stored
        put16(common, time);
        put16(common, date);
        put32(common, crc);
        put32(common, size);
        put32(common, size);
        put16(common, std::uint32_t(f.name.size()));
        put16(common, 0);  // extra field

        std::string local;
        put32(local, 0x04034b50);
        local += common;
        local += f.name;

        put32(central, 0x02014b50);
        put16(central, 3 << 8 | 20);  // made by Unix, so the mode below counts
        central += common;
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0100644u << 16);
        put32(central, std::uint32_t(offset));
        central += f.name;

        offset += local.size() + f.data.size();
        pieces_.push_back({std::move(local), {}});
        if (!f.data.empty()) pieces_.push_back({{}, f.data});
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, std::uint32_t(files.size()));
    put16(end, std::uint32_t(files.size()));
    put32(end, std::uint32_t(central.size()));
    put32(end, std::uint32_t(offset));
    put16(end, 0);
    size_ = offset + central.size() + end.size();
    pieces_.push_back({std::move(central), {}});
    pieces_.push_back({std::move(end), {}});
}

std::size_t storedZip::read(std::span<std::uint8_t> out) {
    std::size_t n = 0;
    while (n < out.size() && at_ < pieces_.size()) {
        const piece& p = pieces_[at_];
        std::span<const std::uint8_t> bytes =
            p.data.empty() ? std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(p.own.data()), p.own.size())
                           : p.data;
        std::size_t k = std::min(out.size() - n, bytes.size() - used_);
        std::memcpy(out.data() + n, bytes.data() + used_, k);
        n += k;
        used_ += k;
        if (used_ == bytes.size()) {
            ++at_;
            used_ = 0;
        }
    }
    return n;
}

}  // namespace zb
