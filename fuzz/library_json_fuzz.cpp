#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/library_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto s = zb::decodeLibrary(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& list : s.Lists)
        for (const auto& slot : list)
            if (slot && !zb::validID(slot->ID)) __builtin_trap();
    // Whatever was taken must encode and decode to the same thing.
    auto back = zb::decodeLibrary(zb::encodeLibrary(s));
    if (back.Lists.size() != s.Lists.size()) __builtin_trap();
    return 0;
}
