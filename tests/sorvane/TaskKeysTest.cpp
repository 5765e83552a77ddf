/*
 * Feeds video ids, formats and URL lists to the key functions and compares the key text and the
 * degenerate flag that come back. A video pair can yield no key at all, so those results are
 * optional and are tested before use; a live list yields a plain TaskKey, whose text may be empty.
 * The last test compares whole keys, because equal text does not yet mean equal content.
 */
#include "sorvane/TaskKeys.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>

namespace vexp2p {
namespace {

// The URL's pair replaces both arguments as soon as one of them is empty: "4711" with "" becomes
// "ad.hd.hls". The pair is taken whole or not at all: without the '&' after defn, "vids=a&defn=hd"
// gives "..hls", and a format of "2" is dropped when the URL has no pair.
TEST(TaskKeys, Video) {
    const struct {
        const char* vid;
        const char* format;
        const char* urls;
        const char* key;
        bool isDegenerate;
    } rows[] = {
        {"4711", "2", "http://a/x?vids=other&defn=sd&", "4711.2.hls", false},
        {"", "", "http://a/x?vids=a|b&defn=hd&x=1", "a_b.hd.hls", false},
        {"4711", "", "http://a/x?defn=hd&vids=ad&", "ad.hd.hls", false},
        {"", "", "http://a/x?vids=a&defn=hd", "..hls", true},
        {"", "", "http://a/x?VIDS=a&defn=hd&", "..hls", true},
        {"", "", "http://a/x?vids=&defn=hd&", ".hd.hls", true},
        {"", "2", "http://a/list.m3u8", "..hls", true},
        {"", "b.hd", "http://a/x?vids=a&defn=hd&", "a.hd.hls", false},
    };
    for (const auto& row : rows) {
        const std::optional<TaskKey> key = VideoKeyFromUrls(row.vid, row.format, row.urls);
        ASSERT_TRUE(key) << row.urls;
        EXPECT_EQ(key->p2pKey, row.key) << row.urls;
        EXPECT_EQ(key->isDegenerate, row.isDegenerate) << row.urls;
    }
    // The cut takes the suffix as well: 300 characters plus ".hd.hls" become the first 254.
    EXPECT_EQ(CutKey(*VideoKey(std::string(300, 'v'), "hd")).p2pKey, std::string(254, 'v'));
}

// "a.b" with "hd" and "a" with "b.hd" would both be "a.b.hd.hls".
TEST(TaskKeys, APairWithADotHasNoKey) {
    const struct {
        const char* vid;
        const char* format;
        const char* urls;
    } rows[] = {
        {"a.b", "hd", ""},
        {"a", "b.hd", ""},
        {".", "hd", ""},
        {"", "", "http://a/x?vids=a.b&defn=hd&"},
        {"", "", "http://a/x?vids=a&defn=b.hd&"},
        {"4711", "", "http://a/x?vids=a.b&defn=hd&"},
    };
    for (const auto& row : rows) {
        const std::optional<TaskKey> key = VideoKeyFromUrls(row.vid, row.format, row.urls);
        // The message is evaluated only when the expectation fails, which is when there is a key
        // to dereference.
        EXPECT_FALSE(key) << key->p2pKey;
    }
}

// Cut to the longest key that there may be, the formats of one long video id would all have the same key.
TEST(TaskKeys, APairTooLongForAWholeKeyHasNone) {
    // 247 characters and the 7 of ".hd.hls" make 254, the longest key; each row below is one
    // character longer.
    const std::string stem(247, 'v');
    const std::optional<TaskKey> longest = VideoKeyFromUrls(stem, "hd", "");
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->p2pKey, stem + ".hd.hls");
    for (const auto& [vid, format, urls] : std::initializer_list<std::tuple<std::string, std::string, std::string>>{
             {stem + "v", "hd", ""},
             {stem, "hd2", ""},
             {"", "", "http://a/x?vids=" + stem + "&defn=hd2&"},
         }) {
        const std::optional<TaskKey> key = VideoKeyFromUrls(vid, format, urls);
        EXPECT_FALSE(key) << key->p2pKey;
    }
}

// A stream_id wins over the file name, but an empty one leads to the fallback and not to "x". The
// letter case applies to the parameter's name and to the extension alike.
TEST(TaskKeys, Live) {
    using enum LetterCase;
    const struct {
        const char* urls;
        LetterCase letterCase;
        const char* fallback;
        const char* key;
    } rows[] = {
        {"http://a/abc123.m3u8?t=1", Matters, "p", "abc123"},
        {"http://a/x.m3u8?stream_id=77&t=1", Matters, "p", "77"},
        {"http://a/x.m3u8?stream_id=77;http://b/y.m3u8?t=1&", Matters, "p", "77"},
        {"http://a/x.m3u8?STREAM_ID=77&", Ignored, "p", "77"},
        {"http://a/x.m3u8?STREAM_ID=77&", Matters, "p", "x"},
        {"http://a/x.M3U8", Ignored, "p", "x"},
        {"http://a/x.M3U8", Matters, "p", "p"},
        {"http://a/x.m3u8?stream_id=&", Matters, "p", "p"},
        {";;", Matters, "p", "p"},
        {"http://a/live", Matters, "", ""},
    };
    for (const auto& row : rows) {
        const TaskKey key = LiveKeyFromUrls(row.urls, row.fallback, row.letterCase);
        EXPECT_EQ(key.p2pKey, row.key) << row.urls;
        EXPECT_EQ(key.isDegenerate, key.p2pKey.empty()) << row.urls;
    }
}

TEST(TaskKeys, AFileNameNamesAStreamOnlyWithinItsDirectory) {
    const auto key = [](const char* url) { return LiveKeyFromUrls(url, "", LetterCase::Matters); };
    EXPECT_TRUE(key("http://a/news/index.m3u8?t=1").IsSameContent(key("http://b:81/news/index.m3u8?t=2")));
    EXPECT_TRUE(key("http://a/index.m3u8").IsSameContent(key("http://b/index.m3u8")));
    // Both keys have the text "index", so only the directory can tell them apart.
    EXPECT_FALSE(key("http://a/news/index.m3u8").IsSameContent(key("http://a/sport/index.m3u8")));
}

}  // namespace
}  // namespace vexp2p
