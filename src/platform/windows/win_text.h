// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's texts are UTF-8, the system's are UTF-16: the conversions
// between them, which never throw, and the system's error texts in the
// program's form (lower case, no closing full stop).
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zb {

// "" for text that is not valid UTF-8.
std::wstring wide(std::string_view utf8Text);

// Unpaired surrogates become U+FFFD.
std::string utf8(std::wstring_view wideText);

// A path in UTF-8 for messages, whatever its characters.
std::string pathText(const std::filesystem::path& path);

// The message of a failed system call on a path, like
// "open x: the system cannot find the file specified"; err is a
// GetLastError code.
Error winError(const std::string& op, const std::filesystem::path& path, unsigned long err);

// The system's text for a GetLastError code.
std::string winErrorText(unsigned long err);

}  // namespace zb
