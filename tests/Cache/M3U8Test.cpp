/*
 * Parses playlist texts and compares the entries with what is expected, then writes lists back to
 * text. Most tests are tables of a text and its result, so a new case is one more row. The parser
 * is called directly, without the fixture's base address, so only URIs appear here. Numbers that
 * are out of range must leave the entry in place and change the number alone.
 */
#include <climits>

#include "tests/Cache/CacheFixture.h"

namespace cache_test {
namespace {

using M3U8::ParseM3U8;
using testing::ElementsAre;

TEST(M3U8, ReadsTheStandardAndThePrivateTags) {
    const auto context = ParseM3U8(
        "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-ALLOW-CACHE:YES\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-TARGETDURATION:10\n"
        "#EXT-X-MEDIA-SEQUENCE:100\n#EXT-KOVOHLS-SEGMENT_RANGE:98-102\n#EXT-KOVOHLS-BN:7\n# a comment\n"
        "#EXT-SC:SZ=3000&CK=0x1aF0\r\n#EXT-BC:SZ=2048&CK=11\n#EXT-BC:CK=22&SZ=952\n#EXTINF:9.5,\r\na.ts?k=1\r\n"
        "#EXT-SC:SZ=500,CK=33\n#EXTINF:12.5,b.ts\n#EXT-X-ENDLIST");

    EXPECT_EQ(context.version, 4);
    EXPECT_TRUE(context.allowCache);
    EXPECT_EQ(context.playlistType, M3U8::PlaylistType::Event);
    EXPECT_EQ(std::pair(context.rangeStart, context.rangeEnd), std::pair(98, 102));
    EXPECT_EQ(context.lastSequence, 101);
    EXPECT_TRUE(context.endList);
    ASSERT_EQ(context.lsExtInf.size(), 2U);

    // Codes are hexadecimal with or without 0x, the attributes come in either order, and a CR at
    // the end of a line is dropped.
    const auto& first = context.lsExtInf[0];
    EXPECT_EQ(std::tuple(first.uri, first.duration, first.size, first.checkCode),
              std::tuple("a.ts?k=1", 9.5F, 3000, 0x1AF0U));
    EXPECT_THAT(first.blocks, ElementsAre(testing::FieldsAre(2048, 0x11U), testing::FieldsAre(952, 0x22U)));

    // The comma does not part attributes, so CK=33 is lost and the code stays 0. The URI stands on
    // the EXTINF line itself, and 12.5 seconds are cut to the target duration of 10.
    const auto& second = context.lsExtInf[1];
    EXPECT_EQ(std::tuple(second.uri, second.duration, second.size, second.checkCode, second.bn),
              std::tuple("b.ts", 10.0F, 500, 0U, 7));
    EXPECT_TRUE(second.blocks.empty());
}

TEST(M3U8, NumbersTheEntries) {
    // An EXT-SID numbers its own entry alone, and the count goes on by position: 100, 7, 102. A
    // negative start becomes 0, the number after INT_MAX is 0, and 4294967301 keeps its low 32
    // bits, which is 5.
    const std::pair<std::string, std::vector<int>> cases[] = {
        {Playlist(100, Entries(3)), {100, 101, 102}},
        {Playlist(100, Entries(1) + "#EXT-SID:7\n" + Entries(2)), {100, 7, 102}},
        {Entries(2), {0, 1}},
        {Playlist(-5, Entries(2)), {0, 1}},
        {Playlist(INT_MAX, Entries(2)), {INT_MAX, 0}},
        {"#EXT-X-MEDIA-SEQUENCE:4294967301\n" + Entries(2), {5, 6}},
        {"", {}},
        {"<html>Not here</html>", {}},
    };
    for (const auto& [text, sequences] : cases) {
        EXPECT_EQ(SequencesOf(ParseM3U8(text).lsExtInf), sequences) << text;
    }
}

TEST(M3U8, ADiscontinuityCountsOnlyAfterAnEntryAndDropsWhatWasPending) {
    // The SEQUENCE tag begins with the same letters and must not be taken for a discontinuity.
    EXPECT_FALSE(ParseM3U8("#EXT-X-DISCONTINUITY-SEQUENCE:3\n#EXT-X-DISCONTINUITY\n" + Entries(2)).discontinuity);

    // The number 9 and the size 5 wait for an entry when the tag comes, so both are dropped: the
    // next entry is 1 and has no size.
    const auto context = ParseM3U8(Entries(1) + "#EXT-SID:9\n#EXT-SC:SZ=5\n#EXT-X-DISCONTINUITY\n" + Entries(2));
    EXPECT_TRUE(context.discontinuity);
    EXPECT_THAT(SequencesOf(context.lsExtInf), ElementsAre(0, 1, 2));
    EXPECT_TRUE(context.lsExtInf[1].discontinuity);
    EXPECT_EQ(context.lsExtInf[1].size, 0);
    EXPECT_FALSE(context.lsExtInf[2].discontinuity);
}

TEST(M3U8, BoundsHostileNumbers) {
    const std::pair<std::string, float> durations[] = {
        {"-3", 0}, {"nan", 0}, {"", 0}, {"1e30", kMaxSeconds}, {"1e999", kMaxSeconds}, {" 2.5s", 2.5F},
    };
    for (const auto& [text, seconds] : durations) {
        // at(0) throws if the entry is missing, so a bad duration must not cost the segment.
        EXPECT_EQ(ParseM3U8("#EXTINF:" + text + ",\na.ts\n").lsExtInf.at(0).duration, seconds) << text;
    }
    // Sizes are not cut to 32 bits as the sequence is: 4294967297 would become 1, but it counts as
    // unknown.
    for (const std::string size : {"-1", "2147483648", "4294967297"}) {
        EXPECT_EQ(ParseM3U8("#EXT-SC:SZ=" + size + "\n" + Entries(1)).lsExtInf.at(0).size, 0) << size;
    }
}

TEST(M3U8, WritesADiscontinuityAtAGap) {
    // The numbers are 5, 6 and 8, so the missing 7 brings the tag. Durations are rounded to one
    // decimal: 9.96 becomes 10.0.
    auto context = ParseM3U8(Playlist(5, "#EXTINF:9.96,\na\n#EXTINF:2,\nb\n#EXT-SID:8\n#EXTINF:3.14,\nc\n"));
    EXPECT_EQ(M3U8::BuildM3U8(context),
              "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-ALLOW-CACHE:NO\r\n#EXT-X-MEDIA-SEQUENCE:5\r\n"
              "#EXT-X-TARGETDURATION:10\r\n#EXTINF:10.0,\r\na\r\n#EXTINF:2.0,\r\nb\r\n"
              "#EXT-X-DISCONTINUITY\r\n#EXTINF:3.1,\r\nc\r\n");

    // Without entries the lines for sequence and target duration are left out as well.
    context.lsExtInf.clear();
    context.allowCache = context.endList = true;
    EXPECT_EQ(M3U8::BuildM3U8(context), "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-ENDLIST\r\n");
}

}  // namespace
}  // namespace cache_test
