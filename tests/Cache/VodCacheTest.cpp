#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>

#include "Cache/VodCacheManager.h"
#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "publiclib/Tick.h"
#include "tests/Cache/CacheFixture.h"

namespace cache_test {
namespace {

using publiclib::Tick;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::HasSubstr;

class VodCache : public testing::Test {
protected:
    // Not 0, so that taking a position for a sequence number shows.
    static constexpr int kFirst = 100;

    void List(int count) { ASSERT_EQ(cache.UpdateTsList(Parse(Playlist(kFirst, Entries(count)))), count); }

    // Lists and downloads `count` segments of 1 MiB.
    void Fill(int count) {
        List(count);
        for (int i = 0; i < count; ++i) {
            Download(cache, kFirst + i, file);
        }
        GlobalInfo::TotalCacheSize = cache.GetFigures().dataSize;
    }

    // One character for each segment.
    std::string Held() const {
        std::string held;
        for (int i = 0; i < cache.GetFigures().segmentCount; ++i) {
            held += cache.IsDownloadFinish(kFirst + i) ? '#' : '.';
        }
        EXPECT_EQ(GlobalInfo::TotalCacheSize, cache.GetFigures().dataSize);
        return held;
    }

    const std::string file = support::RandomBytes(kMiB);
    std::string buffer = std::string(4096, 'x');
    VodCacheManager cache{"key"};
};

TEST_F(VodCache, ThePlayersPlaylistKeepsTheHeaderAndUsesLocalNames) {
    EXPECT_EQ(cache.GetM3U8(buffer), VEXP2P_NOT_YET);
    cache.UpdateTsList(
        Parse("junk#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n#EXT-X-DISCONTINUITY\n#EXTINF:9.6,\r\na.ts?k=1\r\n"
              "#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n"));
    const std::string expected =
        "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n#EXTINF:9.600,\n7.ts?k=1\n#EXT-X-DISCONTINUITY\n#EXTINF:2.000,\n8.ts\n"
        "#EXT-X-ENDLIST\n";
    EXPECT_EQ(cache.GetM3U8({buffer.data(), expected.size() + 1}), VEXP2P_ERR_TOO_SMALL);
    EXPECT_EQ(cache.GetM3U8({buffer.data(), expected.size() + 2}), std::ssize(expected));
    EXPECT_EQ(buffer.c_str(), expected);
    EXPECT_FLOAT_EQ(cache.GetFigures().totalDuration, 11.6F);

    GlobalConfig::M3u8IsNeedDiscontinuty = true;
    EXPECT_THAT(PlayerPlaylist(cache), HasSubstr("7\r\n#EXT-X-DISCONTINUITY\n#EXTINF"));
}

TEST_F(VodCache, VersionTwoCarriesTheFractions) {
    GlobalConfig::M3u8Version = "V2";
    cache.UpdateTsList(Parse("#EXTINF:9.6,a\n#EXTINF:9.6,b\n#EXTINF:9.6,c\n"));
    EXPECT_EQ(PlayerPlaylist(cache), "#EXTINF:9,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:9,\n2.ts\n#EXT-X-ENDLIST\n");
}

TEST_F(VodCache, ALaterPlaylistBringsOnlyUrls) {
    EXPECT_EQ(cache.UpdateTsList(Parse("#EXTM3U\n")), 0);
    Fill(2);
    EXPECT_EQ(cache.UpdateTsList(Parse(Entries(3), "http://wrong/")), 0);
    EXPECT_EQ(cache.GetTsCache(kFirst)->url, "http://cdn/seg0.ts");
    EXPECT_EQ(cache.UpdateTsList(Parse(Entries(2), "http://backup/")), 2);
    EXPECT_EQ(cache.GetTsCache(kFirst + 1)->url, "http://backup/seg1.ts");
    EXPECT_EQ(Held(), "##");
}

TEST_F(VodCache, EveryEntryIsReachableHoweverTheSourceNumbersIt) {
    const std::pair<std::string, int> cases[] = {
        {"#EXT-SID:5\n#EXTINF:1,a\n#EXT-SID:9\n#EXTINF:1,b\n#EXT-SID:5\n#EXTINF:1,c\n", 5},
        {Playlist(INT_MAX, "#EXTINF:1,a\n#EXTINF:1,b\n#EXTINF:1,c\n"), 0},
    };
    for (const auto& [text, first] : cases) {
        cache.Clear();
        cache.UpdateTsList(Parse(text));
        EXPECT_THAT(PlayerPlaylist(cache), HasSubstr(NameOf(first + 2) + "\n#EXT-X-ENDLIST"));
        EXPECT_EQ(cache.GetTsCache(first + 2).value().url, "http://cdn/c");
    }
}

TEST_F(VodCache, ANameIsAwaitedOnlyUntilTheListIsThere) {
    EXPECT_EQ(SizeByName(cache, "0.ts"), VEXP2P_NOT_YET);
    cache.UpdateTsList(Parse(Entries(2)));
    EXPECT_EQ(SizeByName(cache, "1.ts?a=b"), VEXP2P_NOT_YET);
    Download(cache, 0, file);
    EXPECT_EQ(SizeByName(cache, "0.ts"), kMiB);
    for (const char* name : {"2.ts", "-1.ts", "favicon.ico", "0.key", "4294967296.ts", ""}) {
        EXPECT_EQ(SizeByName(cache, name), VEXP2P_ERR_NOT_LISTED) << name;
        EXPECT_EQ(ReadByName(cache, name, 0, buffer), VEXP2P_ERR_NOT_LISTED) << name;
    }
}

TEST_F(VodCache, EachAnswerToThePlayerSaysWhetherTheSegmentIsCompleteAndRead) {
    List(2);
    const SegmentName name(kFirst);
    cache.SetTsSize(kFirst, kMiB);
    EXPECT_THAT(cache.GetTsSizeByName(name, KeepFresh::No), FieldsAre(kMiB, false, false));
    Download(cache, kFirst, file);
    EXPECT_THAT(cache.GetTsSizeByName(name, KeepFresh::No), FieldsAre(kMiB, true, false));
    EXPECT_THAT(cache.ReadTsData(name, 0, buffer), FieldsAre(4096, true, false));
    EXPECT_THAT(cache.ReadTsData(name, kMiB - 4096, buffer), FieldsAre(4096, true, true)) << "as the read left it";
    EXPECT_THAT(cache.ReadTsData(name, kMiB, buffer), FieldsAre(VEXP2P_ERR_RANGE, true, true));
    EXPECT_THAT(cache.GetTsSizeByName(SegmentName::Parse("0100.ts"), KeepFresh::No),
                FieldsAre(VEXP2P_ERR_NOT_LISTED, false, false));
}

TEST_F(VodCache, LoopWindowsGoByPosition) {
    const auto text = [&](int length) { return buffer.substr(0, length); };
    EXPECT_EQ(cache.GetM3U8PartTs(0, 0, buffer), VEXP2P_NOT_YET);
    cache.UpdateTsList(Parse(Playlist(kFirst, Entries(3) + "#EXT-X-DISCONTINUITY\n#EXTINF:1.5,d?q\n" + Entries(2))));
    EXPECT_EQ(text(cache.GetM3U8PartTs(10, 12, buffer)),
              Playlist(12, "#EXTINF:10.000,\n12.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1.500,\n13.ts?q\n") +
                  "#EXTINF:10.000,\n14.ts\n");
    EXPECT_EQ(text(cache.GetM3U8PartTs(0, INT_MAX, buffer)), Playlist(INT_MAX, ""));
    EXPECT_EQ(cache.GetM3U8PartTs(10, 9, buffer), VEXP2P_NOT_YET);
    EXPECT_EQ(cache.GetM3U8PartTs(0, 0, {buffer.data(), 20}), VEXP2P_ERR_TOO_SMALL);
    EXPECT_EQ(text(cache.GetM3U8PartHeadTs(16, 1, buffer)), "#EXT-X-DISCONTINUITY\n#EXTINF:10.000,\n16.ts\n");
    EXPECT_EQ(cache.GetM3U8PartHeadTs(-1, 1, buffer), -1);

    cache.Clear();
    cache.UpdateTsList(Parse("#EXTM3U\n" + Entries(1)));
    EXPECT_EQ(text(cache.GetM3U8PartTs(4, 4, buffer)), "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:4\n#EXTINF:10.000,\n4.ts\n");
}

TEST_F(VodCache, TheReadingPositionDecidesWhatIsPlayableAndWhatIsNext) {
    List(6);
    for (const int i : {0, 1, 4, 3}) {
        Download(cache, kFirst + i, file);
    }
    EXPECT_EQ(cache.GetFigures().playableTime, 10);
    EXPECT_EQ(cache.GetFigures().bufferTime, 40);
    EXPECT_THAT(SequencesOf(cache.GetUnfinishedCache(9)), ElementsAre(102, 105));
    EXPECT_THAT(SequencesOf(cache.GetUnfinishedCache(0)), ElementsAre(102));

    EXPECT_EQ(cache.GetSequenceIDByTime(60), kNoSequence);
    cache.SetDownloadSequenceID(cache.GetSequenceIDByTime(20), true);
    EXPECT_EQ(cache.GetFigures().playableTime, 20);

    Play(cache, 103);
    EXPECT_EQ(cache.GetFigures().playableTime, 10);
    EXPECT_THAT(SequencesOf(cache.GetUnfinishedCache(9)), ElementsAre(105));
    EXPECT_THAT(SequencesOf(cache.GetSegmentStates()), ElementsAre(103, 104));

    cache.ClearReadFlag();
    EXPECT_FALSE(IsReadByName(cache, "103.ts"));
    EXPECT_THAT(SequencesOf(cache.GetUnfinishedCache(9)), ElementsAre(102, 105));
}

TEST_F(VodCache, TorrentsGoByPositionAndBitmapsBySequence) {
    List(3);
    EXPECT_EQ(cache.SetTorrent({TorrentOf(file, {}, 77), TorrentOf(file, {kMiB / 2}, 1)}), TorrentResult::Ok);
    EXPECT_THAT(cache.GetTsCache(101).value(), testing::FieldsAre(101, 1, kMiB, "http://cdn/seg1.ts", true, "file"));
    EXPECT_TRUE(cache.GetFileIDs().empty());

    WritePieces(cache, 101, file, 512, 512, DataSource::Peer);
    EXPECT_THAT(cache.GetFileIDs(), ElementsAre("file"));
    const _BlockBitmapInfo info = cache.GetClipBitmapInfo(101, 10);
    EXPECT_THAT(SequencesOf(info.bitmaps), ElementsAre(101, 102));
    EXPECT_THAT(info.bitmaps[1].blocks.words(), ElementsAre(0U));
    EXPECT_TRUE(info.HasBlockData(101, 1));
    EXPECT_FALSE(info.HasBlockData(101, 0));
    EXPECT_FALSE(info.HasBlockData(100, 1));
    EXPECT_EQ(cache.GetClipBitmapInfo(100, 0).bitmaps.size(), 1U);
}

// Positions 0 to 2 are listed; each case asks for the torrent of one of them.
TEST_F(VodCache, TorrentsThatLeaveTheAskedSegmentWithoutOneAreRefused) {
    const struct {
        const char* name;
        std::vector<int> positions;  // of the torrents given
        int asked;
        TorrentResult result;
        std::string torrents;  // which positions have one afterwards
    } cases[] = {
        {"the one asked for among others", {0, 1, 2}, 1, TorrentResult::Ok, "yyy"},
        {"the one asked for alone", {2}, 2, TorrentResult::Ok, "nny"},
        {"only positions past the list", {3, 77}, 0, TorrentResult::NotCovered, "nnn"},
        {"listed ones, but not the one asked for", {0, 2, 9}, 1, TorrentResult::NotCovered, "yny"},
        {"an asked position past the list", {0}, 5, TorrentResult::NotCovered, "ynn"},
        {"none at all", {}, 0, TorrentResult::Empty, "nnn"},
    };
    for (const auto& [name, positions, asked, result, torrents] : cases) {
        SCOPED_TRACE(name);
        cache.Clear();
        List(3);
        std::vector<_TSTORRENT> given;
        for (const int position : positions) {
            given.push_back(TorrentOf(file, {}, position));
        }
        EXPECT_EQ(cache.SetTorrent(given, asked), result);
        std::string has;
        for (int i = 0; i < 3; ++i) {
            has += cache.GetTsCache(kFirst + i)->hasTorrent ? 'y' : 'n';
        }
        EXPECT_EQ(has, torrents);
    }
    EXPECT_EQ(cache.SetTorrent({TorrentOf(file, {}, 77)}), TorrentResult::Ok) << "without a position asked for";
}

TEST_F(VodCache, TheCodeRateComesFromTheKnownSizes) {
    List(4);
    EXPECT_EQ(cache.GetFigures().codeRate, 0);
    cache.SetTsSize(100, 1000);
    EXPECT_EQ(cache.GetFigures().codeRate, 100);
    cache.SetTorrent({TorrentOf(file.substr(0, 3000), {}, 2)});
    EXPECT_EQ(cache.GetFigures().codeRate, 200);

    cache.Clear();
    cache.UpdateTsList(Parse("#EXT-SC:SZ=100000000\n#EXTINF:1e-30,a\n#EXTINF:1e30,b\n#EXTINF:1e30,c\n"));
    EXPECT_EQ(cache.GetFigures().codeRate, INT_MAX);
    EXPECT_EQ(cache.GetFigures().totalDuration, kMaxSeconds);
}

TEST_F(VodCache, AtTheLimitWhatWasPlayedAWhileAgoIsReleased) {
    Fill(8);
    GlobalConfig::VodMaxCacheSizeMB = 4;
    GlobalConfig::VodMaxTsUnreadTime = 600'000;
    Tick::Advance(601'000);
    cache.ReleaseMemory(false);
    EXPECT_EQ(Held(), "########") << "nothing played yet";

    SizeByName(cache, "101.ts", KeepFresh::Yes);
    Play(cache, 103);
    cache.ReleaseMemory(false);
    EXPECT_EQ(Held(), ".#######");
    Tick::Advance(601'000);
    cache.ReleaseMemory(false);
    EXPECT_EQ(Held(), "...#####");

    cache.ReleaseMemory(true);
    EXPECT_EQ(Held(), ".....###");
    EXPECT_FALSE(cache.GetFigures().isEmptied);
    EXPECT_EQ(cache.GetFigures().counters.releasedUnread, 4 * kMiB);

    GlobalConfig::VodMaxCacheSizeMB = 0;
    cache.ReleaseMemory(true);
    EXPECT_TRUE(cache.GetFigures().isEmptied);
}

TEST_F(VodCache, APeerIsServedButKeepsNothingFromTheRelease) {
    Fill(8);
    GlobalConfig::VodMaxCacheSizeMB = 4;
    GlobalConfig::VodMaxTsUnreadTime = 600'000;
    Play(cache, 103);
    Tick::Advance(601'000);
    uint32_t check = 0;
    ASSERT_EQ(cache.ReadPieceData(101, 0, buffer, check), std::ssize(buffer));
    EXPECT_EQ(buffer, file.substr(0, buffer.size()));
    cache.ReleaseMemory(false);
    EXPECT_EQ(Held(), "...#####");
    EXPECT_EQ(cache.ReadPieceData(101, 0, buffer, check), 0);
}

// Data without a full block, as a download that was cut short, a seek or a peer's pieces of an unchecked block leave
// it, holds a whole buffer.
TEST_F(VodCache, EveryRuleReleasesPartlyFilledSegmentsToo) {
    const std::pair<std::function<void()>, int64_t> rules[] = {
        // rule, bytes left: those from the reading position on, or none
        {[&] { cache.ReleaseMemory(false); }, 2 * kMiB},
        {[&] { cache.FastReleaseMemory(); }, 2 * kMiB},
        {[&] { cache.ReleaseMemory(true); }, 0},
        {[&] { cache.ReleaseMemoryBack(true); }, 0},
    };
    GlobalConfig::VodMaxCacheSizeMB = 0;
    for (const auto& [release, left] : rules) {
        cache.Clear();
        List(4);
        Download(cache, 100, file);
        cache.SetTsSize(101, kMiB);
        WritePieces(cache, 101, file, 500, 10, DataSource::Http);
        Download(cache, 102, file);
        Play(cache, 102);
        ASSERT_EQ(cache.SetTorrent({TorrentOf(file, {}, 3)}), TorrentResult::Ok);
        WritePieces(cache, 103, file, 0, 10, DataSource::Peer);
        GlobalInfo::TotalCacheSize = cache.GetFigures().dataSize;
        ASSERT_EQ(GlobalInfo::TotalCacheSize, 4 * kMiB);
        Tick::Advance(GlobalConfig::VodMaxTsUnreadTime + 1);

        release();
        EXPECT_EQ(cache.GetFigures().dataSize, left);
        EXPECT_EQ(cache.GetFigures().isEmptied, left == 0);
        EXPECT_EQ(GlobalInfo::TotalCacheSize, left);
    }
}

TEST_F(VodCache, FastReleaseDoesNotWaitButStartsOnlyAboveTheLimit) {
    Fill(6);
    Play(cache, 104);
    GlobalConfig::VodMaxCacheSizeMB = 6;
    cache.FastReleaseMemory();
    EXPECT_EQ(Held(), "######");
    GlobalConfig::VodMaxCacheSizeMB = 5;
    cache.FastReleaseMemory();
    EXPECT_EQ(Held(), "..####");
    GlobalConfig::VodMaxCacheSizeMB = 1;
    cache.FastReleaseMemory();
    EXPECT_EQ(Held(), "....##");
}

TEST_F(VodCache, ASeekBackOrForceReleasesFromTheTail) {
    Fill(10);
    GlobalConfig::VodSafePlayTimeMin = 40;
    cache.SetDownloadSequenceID(101, false);
    cache.SetDownloadSequenceID(108, false);
    EXPECT_EQ(Held(), "##########");
    cache.SetDownloadSequenceID(102, false);
    EXPECT_EQ(Held(), "#######...");

    GlobalConfig::VodMaxCacheSizeMB = 5;
    cache.ReleaseMemoryBack(true);
    EXPECT_EQ(Held(), "###.......");
    EXPECT_FALSE(cache.GetFigures().isEmptied);

    GlobalConfig::FastReleaseRatio = INT_MIN;
    GlobalConfig::VodMaxCacheSizeMB = INT_MIN;
    cache.ReleaseMemoryBack(true);
    EXPECT_TRUE(cache.GetFigures().isEmptied);
}

TEST_F(VodCache, ASegmentReleasedUnderItsReaderIsAwaitedAndFetchedAgain) {
    Fill(2);
    ASSERT_EQ(ReadByName(cache, "100.ts", 0, buffer), 4096);
    GlobalConfig::VodMaxCacheSizeMB = 2;
    cache.ReleaseMemory(true);
    EXPECT_EQ(ReadByName(cache, "100.ts", 4096, buffer), VEXP2P_NOT_YET);
    EXPECT_THAT(SequencesOf(cache.GetUnfinishedCache(1)), ElementsAre(100));

    Download(cache, 100, file);
    EXPECT_EQ(ReadByName(cache, "100.ts", 4096, buffer), 4096);
    EXPECT_EQ(buffer, file.substr(4096, 4096));
}

int64_t ResidentBytes() {
    int64_t total = 0;
    int64_t resident = 0;
    std::ifstream("/proc/self/statm") >> total >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(VodCache, ReleasedMemoryLeavesTheProcess) {
    // After a large block has been freed, the heap keeps smaller ones for itself.
    support::RandomBytes(4 * kMiB);
    Fill(32);
    const int64_t full = ResidentBytes();
    GlobalConfig::VodMaxCacheSizeMB = 2;
    cache.ReleaseMemory(true);
    EXPECT_GT(full - ResidentBytes(), 24 * kMiB);
}

}  // namespace
}  // namespace cache_test
