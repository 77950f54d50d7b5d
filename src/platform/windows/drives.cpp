// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <mutex>

#include "platform/drives.h"
#include "platform/windows/win_text.h"

namespace zb {

namespace {

using getVolumeInformationW = BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);

// Looked up on first use only; later calls, from any thread, reuse it.
getVolumeInformationW boundGetVolumeInformation() {
    static getVolumeInformationW fn = [] {
        HMODULE k = ::LoadLibraryW(L"kernel32.dll");
        // Through void*: FARPROC's own type says nothing of the function's.
        return k ? reinterpret_cast<getVolumeInformationW>(
                       reinterpret_cast<void*>(::GetProcAddress(k, "GetVolumeInformationW")))
                 : nullptr;
    }();
    return fn;
}

}  // namespace

std::vector<std::string> driveRoots() {
    std::vector<std::string> roots;
    for (char c = 'C'; c <= 'Z'; ++c) roots.push_back(std::string(1, c) + ":\\");
    return roots;
}

std::string volumeLabel(const std::string& root) {
    if (root.empty() || root.find('\0') != std::string::npos) return "";
    std::wstring w = wide(root);
    if (w.empty()) return "";
    auto fn = boundGetVolumeInformation();
    if (!fn) return "";
    // The Windows path limit of 260 plus the terminating NUL.
    wchar_t label[261] = {};
    if (!fn(w.c_str(), label, 261, nullptr, nullptr, nullptr, nullptr, 0)) return "";
    label[260] = L'\0';
    return utf8(label);
}

}  // namespace zb
