#pragma once
// Whole-file access with errors as values. Writes that replace a file go
// through a temp file beside it, flushed to disk before the rename, so a
// crash leaves either the old file or the new one, never a torn one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace zb {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file. The message names the file and the OS error.
Result<Bytes> readFile(const std::filesystem::path& path);

// Writes bytes to path + suffix, fsyncs it, renames over path, fsyncs the
// folder. The temp file is removed when any step fails.
Status replaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                   const std::string& tempSuffix = ".tmp");

inline Status replaceFile(const std::filesystem::path& path, const Bytes& bytes,
                          const std::string& tempSuffix = ".tmp") {
    return replaceFile(path, bytes.data(), bytes.size(), tempSuffix);
}

// Writes a new file in place (for files that no reader sees before they
// are complete, such as a library table that is not yet listed). Flushed.
Status writeNewFile(const std::filesystem::path& path, const void* data, std::size_t size);

// The message of a failed system call on a path, like "open x: No such file or directory".
Error osError(const std::string& op, const std::filesystem::path& path, int err);

}  // namespace zb
