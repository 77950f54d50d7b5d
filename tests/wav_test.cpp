#include <gtest/gtest.h>
#include "wav/wav.h"
TEST(Wav, Smoke) { EXPECT_EQ(zb::tableID(std::vector<std::uint8_t>{'a','b','c'}), "ba7816bf8f01cfea"); }
