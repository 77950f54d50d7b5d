// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zb {

Sha256 sha256(const void* data, std::size_t size) {
    Sha256 out{};
    unsigned int len = 0;
    // SHA-256 gives 32 bytes, exactly what Sha256 holds.
    EVP_Digest(data, size, out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

Status secureRandom(void* out, std::size_t size) {
    // RAND_bytes returns 1 only on success; after a failure out must not be used. Its length is an
    // int, so size must fit in one.
    if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1)
        return fail("the system's random source failed");
    return {};
}

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0x3F gives "3", then "f".
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

}  // namespace zb
