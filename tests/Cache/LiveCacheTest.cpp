/*
 * Feeds playlists, data and reads to a live cache and checks which window of segments it holds,
 * what it believes from peers and what it gives the player. The fixture makes a new cache for each
 * test: Update turns text into a playlist, Download and WritePieces bring the data, and Play reads
 * it back by name. Old or played segments leave in ReleaseMemory, which the tests call themselves,
 * mostly after a read or after Tick::Advance has moved the clock. The order of these calls is
 * therefore what most tests are about.
 */
#include <climits>
#include <functional>

#include "Cache/Crc16.h"
#include "Cache/LiveCacheManager.h"
#include "Config/GlobalConfig.h"
#include "publiclib/Tick.h"
#include "publiclib/Timer.h"
#include "tests/Cache/CacheFixture.h"

namespace cache_test {
namespace {

using publiclib::Tick;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

// This is the variant that starts from 0; starting from 0xFFFF would give 0x29B1 for the same nine
// digits.
TEST(Crc16, GivesTheStandardCheckValue) {
    EXPECT_EQ(crc16_ccitt("123456789"), 0x31C3);
    // Where char is signed this byte reads as -1, and it must still count as 255.
    EXPECT_EQ(crc16_ccitt("\xFF"), 0x1EF0);
}

class LiveCache : public testing::Test {
protected:
    // Five pieces: four of 1024 bytes and one of 904.
    static constexpr int kSize = 5000;
    static constexpr const char* kDiscontinuity = "#EXT-X-DISCONTINUITY\n";
    static constexpr const char* kEnd = "#EXT-X-ENDLIST\n";

    // Answers how many segments the playlist added to the window, so 0 means that nothing new was
    // taken, though URLs may have changed.
    int Update(int first, const std::string& body) { return cache.UpdateTsList(Parse(Playlist(first, body))); }
    // The two ends only; the numbers between them may be holes.
    std::pair<int, int> Window() const {
        const CacheFigures figures = cache.GetFigures();
        return {figures.firstSequence, figures.lastSequence};
    }
    void DownloadAndPlay(int sequence) {
        Download(cache, sequence, good);
        ASSERT_EQ(Play(cache, sequence), good);
    }
    // The code is always taken from `good`, so `bad` at the same offset does not match it. SC
    // describes the whole segment, BC the next block.
    std::string Tag(const char* name, int offset, int size) const {
        return Format("#EXT-%s:SZ=%d&CK=%x\n", name, size, crc16_ccitt(good.substr(offset, size)));
    }

    // Both have the same size, so wrong data passes the checks of size and offset and only a check
    // code can tell it from the right data.
    const std::string good = support::RandomBytes(kSize, 1);
    const std::string bad = support::RandomBytes(kSize, 2);
    // Shorter than a segment, so one read never gets all of it: 5000 bytes take 3000 and then
    // 2000.
    std::string buffer = std::string(3000, 'x');
    LiveCacheManager cache{"program"};
};

TEST_F(LiveCache, PeerDataIsTakenExactlyWhereThePlaylistGivesACode) {
    const std::string whole = Tag("SC", 0, kSize);
    const std::string sizeOnly = Format("#EXT-SC:SZ=%d\n", kSize);
    const std::string blocks = Tag("BC", 0, 2048) + Tag("BC", 2048, 2048) + Tag("BC", 4096, 904);
    // Block codes count only if their sizes add up to the segment and the blocks before the last
    // are whole pieces. A lone 2048 does not reach 5000, and 2500 is no multiple of 1024, so both
    // rows fall back to one block with the code of the whole. In the row with CK=0 the sizes fit,
    // 2048 + 2952, but a code of 0 counts as none: peers are asked for the first block alone.
    const std::tuple<std::string, size_t, size_t> cases[] = {
        // tags, blocks wanted from peers, bytes that peers can make readable
        {whole + blocks, 3, kSize},
        {whole, 1, kSize},
        {sizeOnly + blocks, 3, kSize},
        {whole + Tag("BC", 0, 2048), 1, kSize},
        {whole + Tag("BC", 0, 2500) + Tag("BC", 2500, 2500), 1, kSize},
        {whole + Tag("BC", 0, 2048) + "#EXT-BC:SZ=2952&CK=0\n", 1, 2048},
        {sizeOnly, 0, 0},
        {"", 0, 0},
    };
    for (const auto& [tags, wanted, readable] : cases) {
        SCOPED_TRACE(tags);
        // Without this, segment 7 would still be listed from the row before.
        cache.Clear();
        Update(7, tags + Entries(1));
        cache.SetTsSize(7, kSize);
        EXPECT_EQ(cache.GetUnfinishBlock(1).size(), wanted);
        // The zeros would match a code of 0 if the cache took it for a real one.
        for (const std::string& lie : {bad, std::string(kSize, '\0')}) {  // the CRC of zeros is 0
            WritePieces(cache, 7, lie, 0, 5, DataSource::Peer);
            EXPECT_EQ(Play(cache, 7), "");
        }
        WritePieces(cache, 7, good, 0, 5, DataSource::Peer);
        EXPECT_EQ(Play(cache, 7), good.substr(0, readable));
        // The CDN's data needs no code, so it completes the segment in the rows where peers could
        // not.
        DownloadAndPlay(7);
    }
}

TEST_F(LiveCache, ACdnSizeThatReplacesThePlaylistsVoidsItsCodes) {
    Update(7, Tag("SC", 0, 4096) + Tag("BC", 0, 2048) + Tag("BC", 2048, 2048) + Entries(1));
    // One piece of a two-piece block, so it is stored but not yet judged when the size changes.
    WritePieces(cache, 7, bad.substr(0, 4096), 0, 1, DataSource::Peer);
    cache.SetTsSize(7, kSize);
    EXPECT_THAT(cache.GetUnfinishBlock(1), IsEmpty());
    EXPECT_EQ(WritePieces(cache, 7, bad, 0, 5, DataSource::Peer), 0);
    // The range begins at 0, so the piece that the peer sent under the old size is gone too.
    EXPECT_EQ(cache.GetFirstHttpRange(7), (ByteRange{0, kSize - 1}));
}

TEST_F(LiveCache, APlayerThatWasToldTheOldSizeGetsAnErrorNotACutSegment) {
    Update(7, Tag("SC", 0, 4096) + Entries(1));
    EXPECT_EQ(SizeByName(cache, "7.ts"), 4096);
    Download(cache, 7, good);
    // The player still expects 4096 bytes. Giving it data now would end the segment 904 bytes
    // early, so it gets an error until it asks for the size again.
    EXPECT_EQ(ReadByName(cache, "7.ts", 0, buffer), VEXP2P_ERR_DOWNLOAD);
    EXPECT_EQ(SizeByName(cache, "7.ts"), kSize);
    EXPECT_EQ(Play(cache, 7), good);
}

TEST_F(LiveCache, SkippedAndDepartedSegmentsAreRefusedNotAwaited) {
    Update(100, Entries(1));
    // The playlist lists 99, 100, 101 and 104. 99 lies before the window and 100 is known, so two
    // are new; 102 and 103 become placeholders.
    EXPECT_EQ(Update(99, Entries(3) + "#EXT-SID:104\n" + Entries(1)), 2);
    EXPECT_EQ(Window(), std::pair(100, 104));
    // With a size set, the refusal below cannot come from the size being unknown.
    cache.SetTsSize(100, kSize);
    cache.RemoveTsCache(100);
    for (const char* name : {"99.ts", "100.ts", "102.ts"}) {
        EXPECT_EQ(SizeByName(cache, name), VEXP2P_ERR_NOT_LISTED) << name;
        EXPECT_EQ(ReadByName(cache, name, 0, buffer), VEXP2P_ERR_NOT_LISTED) << name;
    }
    EXPECT_THAT(SequencesOf(cache.GetUnfinishedCache(9)), ElementsAre(101, 104));
    // The jump from 101 to 104 alone brings the tag; the source sent none.
    EXPECT_THAT(PlayerPlaylist(cache), EndsWith("101.ts\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:10.0,\r\n104.ts\r\n"));

    cache.RemoveTsCache(101);
    // One pass clears the removed 100 and 101 and the placeholders 102 and 103, though none of
    // them was played.
    cache.ReleaseMemory(false);
    EXPECT_EQ(Window(), std::pair(104, 104));
}

TEST_F(LiveCache, JumpsBeyondTheBoundStartTheWindowAgain) {
    // From 0 to this number there are exactly kMaxPlaceholders missing segments, the most that the
    // window takes.
    constexpr int kFar = LiveCacheManager::kMaxPlaceholders + 1;
    Update(0, Entries(1));
    DownloadAndPlay(0);
    Update(kFar, Entries(1));
    EXPECT_EQ(Window(), std::pair(0, kFar));
    // This jump needs one placeholder more, for kFar + 1, and that exceeds the bound together with
    // the earlier ones.
    Update(kFar + 2, Entries(1));  // the bound is for all jumps together
    EXPECT_EQ(Window(), std::pair(kFar + 2, kFar + 2));
    // The third entry comes after INT_MAX and is numbered 0, so it must not enter the window.
    Update(INT_MAX - 1, Entries(3));
    EXPECT_EQ(Window(), std::pair(INT_MAX - 1, INT_MAX));
    EXPECT_THAT(PlayerPlaylist(cache), EndsWith("2147483647.ts\r\n"));
}

TEST_F(LiveCache, UnfinishedSegmentsTakeTheNewerUrl) {
    Update(0, Entries(2));
    cache.UpdateTsList(Parse(Entries(2), "http://backup/"));
    EXPECT_EQ(cache.GetTsCache(1)->url, "http://backup/seg1.ts");
    // Nothing is added, because the old segments are still unplayed, but the entries before the
    // discontinuity still bring their URLs.
    EXPECT_EQ(cache.UpdateTsList(Parse(Entries(2) + kDiscontinuity + Entries(2), "http://third/")), 0);
    EXPECT_EQ(cache.GetTsCache(1)->url, "http://third/seg1.ts");
}

TEST_F(LiveCache, UnfinishedSegmentsTakeNoUrlFromAnotherPeriod) {
    Update(10, Entries(4));
    // 12 and 13 lie behind the discontinuity here, while the window holds 12 and 13 of the old
    // period. The numbers match but the content differs, so only 11 may take its new URL.
    const std::string renumbered =
        Format("#EXTINF:10,\nold11.ts\n%s#EXTINF:10,\nnew12.ts\n#EXTINF:10,\nnew13.ts\n", kDiscontinuity);
    EXPECT_EQ(cache.UpdateTsList(Parse(Playlist(11, renumbered), "http://backup/")), 0);
    EXPECT_EQ(cache.GetTsCache(11)->url, "http://backup/old11.ts");
    EXPECT_EQ(cache.GetTsCache(12)->url, "http://cdn/seg2.ts");
    EXPECT_EQ(cache.GetTsCache(13)->url, "http://cdn/seg3.ts");

    // While a discontinuity waits, a played segment leaves at the next pass, so this empties the
    // window.
    for (int sequence = 10; sequence <= 13; ++sequence) {
        DownloadAndPlay(sequence);
        cache.ReleaseMemory(false);
    }
    // The window begins again after the discontinuity with 13; the first entry behind the tag, 12,
    // is not taken.
    EXPECT_EQ(Update(11, renumbered), 1);
    cache.UpdateTsList(Parse(Playlist(11, renumbered), "http://backup/"));
    EXPECT_EQ(cache.GetTsCache(13)->url, "http://backup/new13.ts") << "now it is of the window's period";
}

// A source that numbers anew at each discontinuity, and a window that begins with two of them listed: it holds
// segments of both periods after the first, and each segment takes URLs from its own period alone.
TEST_F(LiveCache, EachSegmentTakesUrlsOnlyFromItsOwnPeriod) {
    const auto entry = [](int sequence, const char* name) {
        return Format("#EXT-SID:%d\n#EXTINF:10,\n%s\n", sequence, name);
    };
    const std::string periodC = kDiscontinuity + entry(6, "c6.ts") + entry(7, "c7.ts") + entry(8, "c8.ts");
    // The window starts behind the first discontinuity, without its first entry b5: it takes b6
    // and b7, passes over c6 and c7, whose numbers are held already, and adds c8.
    EXPECT_EQ(Update(0, entry(10, "a10.ts") + kDiscontinuity + entry(5, "b5.ts") + entry(6, "b6.ts") +
                            entry(7, "b7.ts") + periodC),
              3);
    EXPECT_EQ(Window(), std::pair(6, 8));
    const std::tuple<std::string, const char*, const char*, const char*> cases[] = {
        // playlist, its server, then the URLs of segments 7 and 8
        {entry(6, "b6.ts") + entry(7, "b7.ts") + periodC, "http://one/", "http://one/b7.ts", "http://one/c8.ts"},
        {entry(7, "b7.ts") + periodC, "http://two/", "http://two/b7.ts", "http://two/c8.ts"},
        {entry(7, "c7.ts") + entry(8, "c8.ts"), "http://three/", "http://two/b7.ts", "http://three/c8.ts"},
    };
    // Segment 7 is b7 and segment 8 is c8. The second playlist has lost b6 and the third the whole
    // of period b, so there segment 7 keeps its URL from the second server although c7 has the
    // same number.
    for (const auto& [body, server, url7, url8] : cases) {
        SCOPED_TRACE(server);
        cache.UpdateTsList(Parse(Playlist(0, body), server));
        EXPECT_EQ(cache.GetTsCache(7)->url, url7);
        EXPECT_EQ(cache.GetTsCache(8)->url, url8);
    }
}

TEST_F(LiveCache, OldSegmentsGoAllInOnePassUnlessTheSourceCallsThemCurrent) {
    Update(110, Entries(4));
    cache.ReleaseMemory(false);
    EXPECT_EQ(cache.GetFigures().firstSequence, 110);
    EXPECT_THAT(cache.GetExpiredCache(1), IsEmpty());

    Tick::Advance(61000);
    // The range names 112 alone. 113 is just as old but lies behind it, and 114 is new.
    Update(110, "#EXT-KOVOHLS-SEGMENT_RANGE:112-112\n" + Entries(5));
    EXPECT_THAT(SequencesOf(cache.GetExpiredCache(9)), ElementsAre(110, 111, 112, 113));
    cache.ReleaseMemory(false);
    EXPECT_EQ(cache.GetFigures().firstSequence, 112) << "110 and 111 go in the same pass";
    cache.ReleaseMemory(false);

    Update(110, Entries(5));
    cache.ReleaseMemory(false);
    EXPECT_EQ(cache.GetFigures().firstSequence, 112) << "the range had kept it fresh";

    // The range lies wholly before the window, yet the head stays, although 31 seconds are enough
    // elsewhere to let an unread one go.
    Update(110, "#EXT-KOVOHLS-SEGMENT_RANGE:105-106\n" + Entries(5));
    Tick::Advance(31000);
    cache.ReleaseMemory(false);
    EXPECT_EQ(cache.GetFigures().firstSequence, 112);
}

// A source of one-second segments that lists its last ten, a player that reads each as it comes, and the release pass
// on the one-second tick of a timer thread that looks every 100 ms. The tick takes a little time, as it does on a
// device; still the window keeps the segments of the unread time, no more, however long the stream runs.
TEST_F(LiveCache, TheWindowOfOneSecondSegmentsHoldsSteadyForMinutes) {
    constexpr int kListed = 10;
    constexpr int kPassMs = 100;
    constexpr int kTickRunMs = 30;
    publiclib::TimerBase timer([&](int) {
        cache.ReleaseMemory(false);
        Tick::Advance(kTickRunMs);
    });
    timer.Start(1000);
    std::map<int, int> windowAfter;  // segments held, by seconds of the stream
    int published = 0;
    // Half a pass off, so that the milliseconds that the test itself takes decide nothing.
    for (uint64_t nextAt = Tick::GetUpTimeMS() + kPassMs / 2; published < 600;) {
        // Catches up if more than one segment has come due, so the stream keeps one segment a
        // second whatever a pass takes.
        for (; Tick::GetUpTimeMS() >= nextAt; nextAt += 1000, ++published) {
            // The oldest of the ten listed: with 25 as the newest the list is 16 to 25, and at the
            // start it is shorter.
            const int first = std::max(published + 1 - kListed, 0);
            std::string entries;
            for (int sequence = first; sequence <= published; ++sequence) {
                entries += Format("#EXTINF:1,\nseg%d.ts\n", sequence);
            }
            Update(first, entries);
            DownloadAndPlay(published);
            windowAfter[published] = cache.GetFigures().segmentCount;
        }
        Tick::Advance(kPassMs);
        // The timer's tick runs in here, after the clock has moved.
        support::RunEvents();
    }
    // After two minutes the window must have its full length. Eight minutes later it must be the
    // same: growth by one segment a minute would show as 8 more.
    EXPECT_GE(windowAfter[119], GlobalConfig::MaxTsUnreadTime / 1000);
    EXPECT_EQ(windowAfter[599], windowAfter[119]);
}

TEST_F(LiveCache, OnlyThePlayersReadsKeepTheHead) {
    // Both readers fill the same 3000 bytes of the same segment, so the rows differ only in who
    // reads: the player by name, or a peer by piece.
    const std::pair<std::function<int()>, int> readers[] = {
        // reader, the head after the unread time
        {[&] { return ReadByName(cache, NameOf(110), 0, buffer); }, 110},
        {[&] {
             uint32_t check = 0;
             return cache.ReadPieceData(110, 0, buffer, check);
         },
         111},
    };
    for (const auto& [read, head] : readers) {
        cache.Clear();
        // The source calls the segments behind the head current, so only the head's own reads decide.
        Update(110, "#EXT-KOVOHLS-SEGMENT_RANGE:111-112\n" + Entries(3));
        // Download without Play, or the player's read would already count for the head in both
        // rows.
        Download(cache, 110, good);
        // Half a second off the whole seconds, so that no pass falls on the unread time itself, where the real
        // milliseconds that the test takes would decide. The last pass comes just after it.
        int64_t sinceDownload = 500;
        Tick::Advance(500);
        while (sinceDownload <= GlobalConfig::MaxTsUnreadTime) {
            Tick::Advance(1000);
            sinceDownload += 1000;
            ASSERT_EQ(read(), std::ssize(buffer));
            cache.ReleaseMemory(false);
        }
        EXPECT_EQ(cache.GetFigures().firstSequence, head);
    }
}

TEST_F(LiveCache, ThePlayersWindowFollowsItsReadsToTheEnd) {
    // Before the first playlist the player is told to wait; that is no error.
    EXPECT_EQ(cache.GetM3U8(buffer), VEXP2P_NOT_YET);
    Update(48, Entries(6) + kEnd);
    // The player's list is three segments long and starts at the one last read: 50 to 52 here, 51
    // to 53 after the next read, and only then is the end in sight.
    DownloadAndPlay(50);
    const std::string head = "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-ALLOW-CACHE:NO\r\n";
    const std::string expected = head +
                                 "#EXT-X-MEDIA-SEQUENCE:50\r\n#EXT-X-TARGETDURATION:10\r\n"
                                 "#EXTINF:10.0,\r\n50.ts\r\n#EXTINF:10.0,\r\n51.ts\r\n#EXTINF:10.0,\r\n52.ts\r\n";
    EXPECT_EQ(PlayerPlaylist(cache), expected);
    // Room for exactly the text is not enough; at least one more byte is needed.
    EXPECT_EQ(cache.GetM3U8({buffer.data(), expected.size()}), VEXP2P_ERR_TOO_SMALL);

    DownloadAndPlay(51);
    EXPECT_THAT(PlayerPlaylist(cache), EndsWith("53.ts\r\n#EXT-X-ENDLIST\r\n"));

    Tick::Advance(31000);
    for (int tick = 0; tick < 6; ++tick) {
        cache.ReleaseMemory(false);
    }
    // With no segments left the list has no sequence and no target duration, but it still tells
    // the player that the stream is over.
    EXPECT_EQ(PlayerPlaylist(cache), head + "#EXT-X-ENDLIST\r\n");
}

TEST_F(LiveCache, ADiscontinuityDrainsTheWindowBeforeTheNewContent) {
    // In a playlist that begins at 10 this is 10 and 11, the discontinuity, then 12 to 14.
    const std::string broken = Entries(2) + kDiscontinuity + Entries(3);
    Update(10, Entries(2));
    DownloadAndPlay(10);
    // 11 has not been played yet, so the new content must wait; the pass below frees 10 alone.
    EXPECT_EQ(Update(10, broken), 0);
    cache.ReleaseMemory(false);
    EXPECT_EQ(Update(10, broken), 0);
    EXPECT_EQ(Window(), std::pair(11, 11));

    DownloadAndPlay(11);
    cache.ReleaseMemory(false);
    // The window is empty now. 13 and 14 come in, and 12, the first behind the tag, is left out.
    EXPECT_EQ(Update(10, broken), 2);
    DownloadAndPlay(13);
    cache.ReleaseMemory(false);
    // The wait is over, so 13 stays after it was played.
    EXPECT_EQ(Window(), std::pair(13, 14));
    EXPECT_TRUE(cache.GetFigures().isDiscontinuity);
    EXPECT_EQ(cache.GetFigures().discontinuityCount, 1);

    EXPECT_EQ(Update(13, Entries(3)), 1);
    EXPECT_FALSE(cache.GetFigures().isDiscontinuity);
}

TEST_F(LiveCache, ADiscontinuityThatStaysListedHoldsTheStreamUpOnlyOnce) {
    std::string body = Entries(2) + kDiscontinuity + Entries(2);
    // 10 and 11 stand before the tag and 12 right behind it, so only 13 is taken.
    EXPECT_EQ(Update(10, body), 1);
    DownloadAndPlay(13);
    EXPECT_EQ(Update(10, body += Entries(1)), 1);
    cache.ReleaseMemory(false);
    // The tag is still listed, but the window already begins behind it. If it counted again, the
    // played 13 would leave here.
    EXPECT_EQ(Window(), std::pair(13, 14));

    // A second tag, followed by 15 and 16. It has not been passed yet, so the window must drain
    // once more.
    EXPECT_EQ(Update(10, body += kDiscontinuity + Entries(2)), 0);
    DownloadAndPlay(14);
    cache.ReleaseMemory(false);
    // 13 and 14 have both been played and are gone; 16 comes in and 15 is left out.
    EXPECT_EQ(Update(10, body), 1);
    EXPECT_EQ(Update(10, body += Entries(1)), 1);
    EXPECT_EQ(Window(), std::pair(16, 17)) << "nothing that was played comes back";
}

TEST_F(LiveCache, PlayedSegmentsStayForPeersAgainWhenADiscontinuityLeavesBeforeTheWindowHasDrained) {
    Update(10, Entries(2));
    Update(11, Entries(1) + kDiscontinuity + Entries(1));
    // The tag has left the playlist, so 12 and 13 join at once and the wait ends. The played 10
    // then stays at the pass below.
    EXPECT_EQ(Update(12, Entries(2)), 2);
    DownloadAndPlay(10);
    cache.ReleaseMemory(false);
    EXPECT_EQ(Window(), std::pair(10, 13));
}

TEST_F(LiveCache, TheLastPlaylistIsTakenDespiteADiscontinuity) {
    Update(10, Entries(1));
    // After the end tag there is no later playlist to wait for, so the new content joins while 10
    // is still unplayed. 12 is added; 11, right behind the tag, is not.
    EXPECT_EQ(Update(10, Entries(1) + kDiscontinuity + Entries(2) + kEnd), 1);
    EXPECT_THAT(PlayerPlaylist(cache), EndsWith("12.ts\r\n#EXT-X-ENDLIST\r\n"));
}

TEST_F(LiveCache, ASourceThatNumbersAnewPlaysOnceTheOldWindowHasGone) {
    Update(500, Entries(1));
    DownloadAndPlay(500);
    Tick::Advance(31000);
    cache.ReleaseMemory(false);
    // Numbers below the window are refused while it holds something, so the empty window is what
    // lets 0 and 1 in.
    EXPECT_EQ(Update(0, Entries(2)), 2);
    EXPECT_THAT(PlayerPlaylist(cache), HasSubstr("\n0.ts"));
}

TEST_F(LiveCache, TheStreamSkipsHolesAndEndsOnlyAfterItsLastByte) {
    // The stream must give nothing until two segments are ready; one full segment alone still
    // answers "not yet".
    GlobalConfig::FirstBufferTwoTS = true;
    Update(0, Entries(5) + kEnd);
    std::string stream;
    // Reads until a result is not above zero and answers that result, which tells a wait from the
    // end.
    const auto drain = [&] {
        int length = 0;
        while ((length = cache.ReadData(buffer)) > 0) {
            stream.append(buffer, 0, length);
        }
        return length;
    };
    Download(cache, 0, good);
    EXPECT_EQ(drain(), VEXP2P_NOT_YET);
    EXPECT_EQ(stream, "");

    // With 1 removed, 0 and 2 are the two segments that the start needs, and the stream goes from
    // one to the other.
    cache.RemoveTsCache(1);
    Download(cache, 2, bad);
    EXPECT_EQ(drain(), VEXP2P_NOT_YET);
    EXPECT_EQ(stream, good + bad);

    Tick::Advance(31000);
    Update(0, "#EXT-KOVOHLS-SEGMENT_RANGE:4-4\n" + Entries(5) + kEnd);  // so that the last one stays
    // 3 never got data; it leaves by age, and the stream must go on behind it.
    while (cache.GetFigures().firstSequence < 4) {
        cache.ReleaseMemory(false);
    }
    // Just segment 4 is left to read now, and it must come out although no second one can follow.
    cache.SetFirstBuffer();
    Download(cache, 4, good);
    EXPECT_EQ(drain(), VEXP2P_END_OF_STREAM);
    EXPECT_EQ(stream, good + bad + good);
}

TEST_F(LiveCache, PeersSeeTheHeadAndTheCodeRateFollowsTheTail) {
    std::string body = Entries(35);
    // Of the forty segments 20 to 59 only the last five have a size, 5000 bytes for ten seconds,
    // which gives 500 bytes a second.
    for (int i = 0; i < 5; ++i) {
        body += Tag("SC", 0, kSize) + Entries(1);
    }
    Update(20, body);
    EXPECT_EQ(cache.GetFigures().codeRate, kSize / 10);
    // The request names 55, but the answer starts at the head and spans 32 numbers, 20 to 51.
    const auto sequences = SequencesOf(cache.GetClipBitmapInfo(55, 1).bitmaps);
    EXPECT_EQ(std::pair(sequences.front(), sequences.back()), std::pair(20, 51));
}

}  // namespace
}  // namespace cache_test
