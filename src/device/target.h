#pragma once
// File access to the plugin folder. Names are "/"-separated paths relative
// to the plugin folder, possibly starting with "../"; every write replaces
// its file through name + ".tmp" and a move, so no file is left half written.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace zb {

using Bytes = std::vector<std::uint8_t>;

class target {
public:
    virtual ~target() = default;
    virtual void close() = 0;
    virtual Status copyFile(const std::string& from, const std::string& to) = 0;
    virtual Result<Bytes> read(const std::string& name) = 0;
    virtual Status remove(const std::string& name) = 0;
    virtual std::string where() const = 0;
    virtual Status write(const std::string& name, const Bytes& content) = 0;
};

using targetPtr = std::unique_ptr<target>;

}  // namespace zb
