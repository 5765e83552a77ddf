/*
 * Checks the way from a name to its number and back. A table gives the number and whether the name
 * is local for each text, and a second test goes from numbers to names.
 */
#include "Cache/SegmentName.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using vexp2p::LocalName;
using vexp2p::SegmentName;

// The number is read as atoi reads it, for everything that goes by the number alone (loop playback, emergencies, the
// player's patterns); only a local name finds a segment in a cache.
TEST(SegmentName, ReadsTheNumberLooselyAndTheLocalNameExactly) {
    // A name is local if it begins with exactly what LocalName gives for its number; what follows
    // is ignored, so 5.tsx passes. 05.ts reads as 5, whose name is 5.ts, so it fails.
    // 2147483648.ts is held at INT_MAX and no longer matches either.
    const struct {
        const char* text;
        int sequence;
        bool isLocal;
    } rows[] = {
        {"5.ts", 5, true},
        {"0.ts", 0, true},
        {"5.ts?a=b&c=d", 5, true},
        {"5.tsx", 5, true},
        {"12.ts/more", 12, true},
        {"-1.ts", -1, true},
        {"2147483647.ts", INT_MAX, true},
        {"5.TS", 5, false},
        {"05.ts", 5, false},
        {" 5.ts", 5, false},
        {"\t7.ts", 7, false},
        {"+5.ts", 5, false},
        {"+-5.ts", 0, false},
        {"1e3.ts", 1, false},
        {"5", 5, false},
        {"5.t", 5, false},
        {".ts", 0, false},
        {"favicon.ico", 0, false},
        {"", 0, false},
        {"2147483648.ts", INT_MAX, false},
        {"4294967296.ts", INT_MAX, false},
        {"-2147483649.ts", INT_MIN, false},
    };
    for (const auto& row : rows) {
        const SegmentName name = SegmentName::Parse(row.text);
        EXPECT_EQ(name.Sequence(), row.sequence) << row.text;
        EXPECT_EQ(name.IsLocal(), row.isLocal) << row.text;
        EXPECT_STREQ(name.c_str(), row.text) << "the log shows what the player asked for";
    }
}

TEST(SegmentName, ANumberGivesItsLocalName) {
    for (const int sequence : {0, 7, -1, INT_MAX, INT_MIN}) {
        const SegmentName name(sequence);
        EXPECT_EQ(name.Sequence(), sequence);
        EXPECT_TRUE(name.IsLocal());
        EXPECT_EQ(name.c_str(), LocalName(sequence));
    }
    // LocalName takes 64 bits, so the number does not turn negative.
    EXPECT_EQ(LocalName(int64_t{INT_MAX} + 1), "2147483648.ts") << "a loop number past the int range";
}

}  // namespace
