#pragma once
// A zip archive of stored (uncompressed) files, produced piece by piece as
// it is sent, so a batch of files crosses to the MPC without a second copy
// in memory or on disk. (libzip writes only whole archives, to a file or a
// buffer.) Sizes stay below 4 GiB and entries below 65535: no Zip64.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zb {

class storedZip {
public:
    struct file {
        std::string name;  // "/"-separated, relative
        std::span<const std::uint8_t> data;  // must outlive the zip
    };

    // Computes every file's CRC-32 at once; files are 0644, dated now.
    explicit storedZip(const std::vector<file>& files);

    std::uint64_t size() const { return size_; }
    // The next bytes of the archive; 0 at its end.
    std::size_t read(std::span<std::uint8_t> out);

private:
    struct piece {
        std::string own;                      // a header, when data is empty
        std::span<const std::uint8_t> data;  // a file's bytes
    };
    std::vector<piece> pieces_;
    std::uint64_t size_ = 0;
    std::size_t at_ = 0;    // piece being read
    std::size_t used_ = 0;  // bytes of it already read
};

}  // namespace zb
