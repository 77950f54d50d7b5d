// SPDX-License-Identifier: GPL-3.0-or-later
#include "mpc/stored_zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace zb {

namespace {

// Lowest byte first, as zip stores its numbers; bits above the low 16 are dropped.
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
    // Hours from bit 11, minutes from bit 5, then seconds halved to fit five bits: 13:45:30 gives
    // 26624 + 1440 + 15 = 28079.
    std::uint32_t time = std::uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    // Years count from 1980, earlier ones becoming 0: 15 March 2024 gives 44 << 9 | 3 << 5 | 15 =
    // 22639.
    std::uint32_t date = std::uint32_t(std::max(0, tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return {time, date};
}

std::uint32_t crcOf(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = std::uint32_t(crc32(0L, Z_NULL, 0));
    for (std::size_t at = 0; at < data.size();) {
        // zlib takes the length as uInt, so big data goes in runs of at most 1 GiB.
        std::size_t n = std::min<std::size_t>(data.size() - at, 1u << 30);
        crc = std::uint32_t(crc32(crc, data.data() + at, uInt(n)));
        at += n;
    }
    return crc;
}

}  // namespace

storedZip::storedZip(std::size_t maxQueued) : maxQueued_(maxQueued) {
    // Taken once, so every file in the archive carries the same time.
    std::tie(time_, date_) = dosNow();
}

bool storedZip::add(std::string name, std::vector<std::uint8_t> data) {
    // The CRC outside the lock, so the reader goes on meanwhile.
    const std::uint32_t crc = crcOf(data);
    const auto size = std::uint32_t(data.size());
    // The fields both headers share, from "version needed" on.
    std::string common;
    put16(common, 10);  // version needed: stored
    put16(common, 0);   // flags
    put16(common, 0);   // method: stored
    put16(common, time_);
    put16(common, date_);
    put32(common, crc);
    put32(common, size);
    put32(common, size);
    put16(common, std::uint32_t(name.size()));
    put16(common, 0);  // extra field

    std::string local;
    put32(local, 0x04034b50);
    local += common;
    local += name;

    // Held from the end of the wait to the push, so directory, offsets and queue keep one order.
    // With a 2 MB limit and 1.5 MB queued, a 1 MB file waits until 1 MB or less is left.
    std::unique_lock lock(mu_);
    // One file bigger than the limit still goes, alone.
    changed_.wait(lock, [&] { return abandoned_ || queued_ == 0 || queued_ + data.size() <= maxQueued_; });
    // close doesn't end the wait; a file let through after it is refused, the directory being
    // queued already.
    if (abandoned_ || closed_) return false;
    put32(central_, 0x02014b50);
    put16(central_, 3 << 8 | 20);  // made by Unix, so the mode below counts
    central_ += common;
    put16(central_, 0);  // comment
    put16(central_, 0);  // disk
    put16(central_, 0);  // internal attributes
    put32(central_, 0100644u << 16);
    // Where this file's local header starts, so it must be written before offset_ moves on.
    put32(central_, std::uint32_t(offset_));
    central_ += name;
    // Both sizes are taken before the moves into queue_ below empty local and data.
    offset_ += local.size() + data.size();
    queued_ += data.size();
    queue_.push_back({std::move(local), std::move(data), false});
    ++added_;
    lock.unlock();
    changed_.notify_all();
    return true;
}

void storedZip::close() {
    std::unique_lock lock(mu_);
    if (closed_) return;
    closed_ = true;
    std::string end = std::move(central_);
    const std::uint32_t centralSize = std::uint32_t(end.size());
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, std::uint32_t(added_));
    put16(end, std::uint32_t(added_));
    put32(end, centralSize);
    put32(end, std::uint32_t(offset_));
    put16(end, 0);
    queue_.push_back({std::move(end), {}, true});
    lock.unlock();
    changed_.notify_all();
}

std::size_t storedZip::read(std::span<std::uint8_t> out) {
    std::unique_lock lock(mu_);
    // Waits only while there is nothing at all; once bytes are copied, an emptied queue ends the
    // call with out partly filled.
    changed_.wait(lock, [&] { return abandoned_ || ended_ || !queue_.empty(); });
    std::size_t n = 0;
    while (!abandoned_ && n < out.size() && !queue_.empty()) {
        piece& p = queue_.front();
        // The header, then the data, as one run of bytes.
        const std::size_t h = p.header.size(), total = h + p.data.size();
        // used_ counts across header and data: with 35 header bytes, 10 data bytes and room for
        // 40, this call copies 35 and 5, and the next resumes at data byte 5.
        if (used_ < h) {
            std::size_t k = std::min(out.size() - n, h - used_);
            std::memcpy(out.data() + n, p.header.data() + used_, k);
            n += k;
            used_ += k;
        }
        if (used_ >= h && used_ < total) {
            std::size_t k = std::min(out.size() - n, total - used_);
            std::memcpy(out.data() + n, p.data.data() + (used_ - h), k);
            n += k;
            used_ += k;
        }
        // An empty file is done right after its header. A file counts against the limit until its
        // last byte is read, and p must not be used after pop_front.
        if (used_ == total) {
            queued_ -= p.data.size();
            if (p.last) ended_ = true;
            else ++whole_;
            queue_.pop_front();
            used_ = 0;
            // Making room wakes a waiting add.
            changed_.notify_all();
        }
    }
    return n;
}

void storedZip::abandon() {
    {
        std::lock_guard lock(mu_);
        abandoned_ = true;
        queue_.clear();
        queued_ = 0;
    }
    changed_.notify_all();
}

bool storedZip::abandoned() const {
    std::lock_guard lock(mu_);
    return abandoned_;
}

std::size_t storedZip::readWhole() const {
    std::lock_guard lock(mu_);
    return whole_;
}

}  // namespace zb
