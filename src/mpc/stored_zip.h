// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A zip archive of stored (uncompressed) files, made while it is sent: one
// thread adds files as they become ready, another reads the archive's bytes
// as they go out, so a whole write crosses to the MPC as one stream with
// only a bounded part of it in memory. (libzip writes only whole archives,
// to a file or a buffer.) Sizes stay below 4 GiB and entries below 65535:
// no Zip64.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zb {

class storedZip {
public:
    // add waits while more than maxQueued bytes of files wait to be read.
    // Beside the window the SSH link keeps in flight, 2 MB keeps it busy
    // (4 MB was no faster on the simulated MPC, and held more).
    explicit storedZip(std::size_t maxQueued = std::size_t(2) << 20);

    // Appends a file ("/"-separated relative name; 0644, dated now). False
    // once the reader has abandoned the archive.
    bool add(std::string name, std::vector<std::uint8_t> data);
    // No more files: the central directory follows the last one.
    void close();

    // The next bytes of the archive, waiting for files still to come; 0 at
    // its end, and also once abandoned.
    std::size_t read(std::span<std::uint8_t> out);
    // The reader takes no more: add fails from now on, and read returns 0.
    void abandon();
    bool abandoned() const;

    // How many files have been read whole.
    std::size_t readWhole() const;

private:
    struct piece {
        std::string header;               // the file's local header
        std::vector<std::uint8_t> data;   // and its bytes
        bool last = false;                // the central directory and end record, in header
    };

    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::size_t maxQueued_;
    std::deque<piece> queue_;
    std::size_t queued_ = 0;  // bytes of queue_'s data not yet read
    std::size_t used_ = 0;    // bytes of the front piece already read
    std::string central_;
    std::uint64_t offset_ = 0;
    std::size_t added_ = 0, whole_ = 0;
    bool closed_ = false, abandoned_ = false, ended_ = false;
    std::uint32_t time_, date_;
};

}  // namespace zb
