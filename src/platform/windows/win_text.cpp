// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/windows/win_text.h"

#include <windows.h>

#include "common/lower_first.h"

namespace zb {

// The first call, given no buffer, only returns how many UTF-16 units are needed; the second fills
// a string of that size. The length is passed explicitly, so `s` needs no terminator and none is
// counted: the two bytes of "é" give n = 1.
std::wstring wide(std::string_view s) {
    // The system call treats a length of zero as an error, so empty text is answered before it.
    if (s.empty()) return L"";
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return L"";
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string utf8(std::wstring_view w) {
    if (w.empty()) return "";
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "";
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// path::string() throws on a name that UTF-8 can't hold; a message never should.
std::string pathText(const std::filesystem::path& path) { return utf8(path.native()); }

std::string winErrorText(unsigned long err) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as
    // no arguments are passed for them.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code without a system text gives n = 0 and reads "error 12345".
    std::string s = n > 0 ? utf8(std::wstring_view(text, n)) : "error " + std::to_string(err);
    ::LocalFree(text);
    // The system's texts start with a capital and end with ".\r\n".
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' ')) s.pop_back();
    return lowerFirst(std::move(s));
}

Error winError(const std::string& op, const std::filesystem::path& path, unsigned long err) {
    return Error{op + " " + pathText(path) + ": " + winErrorText(err)};
}

}  // namespace zb
