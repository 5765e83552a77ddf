/*
 * Checks value helpers that need no running engine: a bitset kept in 32-bit words, number parsing,
 * and the masking of stream keys in text.
 */
#include <gmock/gmock.h>

#include <climits>

#include "publiclib/Text.h"
#include "publiclib/bitset.h"

namespace publiclib {
namespace {

TEST(Bitset, WordLayoutAndCompleteness) {
    EXPECT_FALSE(bitset().all());
    bitset bits(33);
    bits.set(33);
    bits.set(-1);
    EXPECT_FALSE(bits.any());
    for (size_t bit = 0; bit < 33; ++bit) {
        EXPECT_FALSE(bits.all());
        bits.set(32 - bit);
    }
    EXPECT_TRUE(bits.all());
    bits.set(1, false);
    // Clearing bit 1 turns 0xFFFFFFFF into 0xFFFFFFFD. The second word holds bit 32 alone, hence
    // 1.
    EXPECT_THAT(bits.words(), testing::ElementsAre(0xFFFFFFFD, 1));
    EXPECT_FALSE(bits.test(1) || bits.test(33) || bits.test(-1));

    EXPECT_EQ(bitset(bits.words()).size(), 64U);
    EXPECT_TRUE(bitset(std::vector<uint32_t>{UINT32_MAX, UINT32_MAX}).all());
    bits.resize(40);
    EXPECT_FALSE(bits.any());
}

TEST(Text, NumbersReadLikeAtoiButSaturate) {
    // 4294967301 is 2^32 + 5, so a parser that wrapped would answer 5 instead of INT_MAX.
    const std::pair<const char*, int> cases[] = {
        {"", 0},    {"x1", 0},  {" \t12.ts", 12},        {"+7", 7},
        {"-7", -7}, {"+-7", 0}, {"4294967301", INT_MAX}, {"-99999999999999999999", INT_MIN},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(ToInt(text), number) << text;
    }
}

TEST(Text, MasksStreamKeys) {
    const std::pair<std::string, const char*> cases[] = {
        {"a?hlskey=abc&x=1;b?HLSKEY=de;c", "a?hlskey=***&x=1;b?HLSKEY=**;c"},
        {"hlskey=&hlskey=cut", "hlskey=&hlskey=***"},
        {"<hk>abc</hk><hk a='1'><![CDATA[k]]></hk>", "<hk>***</hk><hk a='1'>*************</hk>"},
        {"<hk/><hk /><hkx>keep</hkx><hk>cut", "<hk/><hk /><hkx>keep</hkx><hk>***"},
        {"<hk", "<hk"},
    };
    // Copied by value, because the masking writes into the buffer. One star replaces one
    // character, so the 13 characters of the CDATA section become 13 stars.
    for (auto [line, masked] : cases) {
        MaskSecrets(line.data());
        EXPECT_EQ(line, masked);
    }
}

}  // namespace
}  // namespace publiclib
