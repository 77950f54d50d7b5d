#include <windows.h>

#include <mutex>

#include "platform/drives.h"

namespace zb {

namespace {

using getVolumeInformationW = BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);

// Looked up on first use only; later calls, from any thread, reuse it.
getVolumeInformationW boundGetVolumeInformation() {
    static getVolumeInformationW fn = [] {
        HMODULE k = ::LoadLibraryW(L"kernel32.dll");
        return k ? reinterpret_cast<getVolumeInformationW>(::GetProcAddress(k, "GetVolumeInformationW")) : nullptr;
    }();
    return fn;
}

std::wstring wide(const std::string& s) {
    if (s.empty()) return L"";
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return L"";
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return "";
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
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
    return narrow(label);
}

}  // namespace zb
