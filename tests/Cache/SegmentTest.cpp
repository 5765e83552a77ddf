// One segment's pieces, blocks and checks, seen through a VOD cache.
#include <climits>
#include <random>
#include <thread>

#include "Cache/BlockLayout.h"
#include "Cache/VodCacheManager.h"
#include "Config/GlobalConfig.h"
#include "tests/Cache/CacheFixture.h"

namespace cache_test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(BlockLayout, TheBlockSizeFollowsTheFileSize) {
    // The rows lie on the steps: 2 MiB are 64 blocks of 32 KiB, and one byte more doubles the
    // block to 64 KiB, which gives 32 full blocks and one of a single byte. INT_MAX is one byte
    // short of 1024 blocks of 2 MiB.
    const std::tuple<int, int, int> cases[] = {
        // file size, blocks, bytes in the last
        {1, 1, 1},
        {2 * kMiB, 64, 32 * kKiB},
        {2 * kMiB + 1, 33, 1},
        {20 * kMiB, 320, 64 * kKiB},
        {200 * kMiB, 1600, 128 * kKiB},
        {500 * kMiB, 1000, 512 * kKiB},
        {1024 * kMiB, 1024, kMiB},
        {INT_MAX, 1024, 2 * kMiB - 1},
    };
    for (const auto& [size, blocks, last] : cases) {
        const BlockLayout layout = BlockLayout::ForSize(size);
        EXPECT_EQ(layout.BlockCount(), blocks) << size;
        // The offset one past the last block is the end of the file, so this difference is the
        // length of the last block.
        EXPECT_EQ(layout.BlockOffset(blocks) - layout.BlockOffset(blocks - 1), last) << size;
    }
}

// Whoever declares a size that could never fit the memory budget, a playlist, a CDN or a torrent, the cache takes
// neither the size nor memory for it.
TEST(SegmentSize, NoneBeyondTheMemoryBudgetIsTaken) {
    GlobalConfig::MaxUseMemoryMB = 1;
    ASSERT_EQ(MaxSegmentSize(), kMiB);
    VodCacheManager cache("vod");
    cache.UpdateTsList(
        Parse(Format("#EXT-SC:SZ=%d\n#EXTINF:10,\na.ts\n#EXT-SC:SZ=%d\n#EXTINF:10,\nb.ts\n"
                     "#EXTINF:10,\nc.ts\n",
                     kMiB, kMiB + 1)));
    EXPECT_EQ(cache.GetTsSize(0), kMiB);
    // A size one byte over the limit counts as unknown, but the segment stays listed and can still
    // take a size that fits.
    EXPECT_EQ(cache.GetTsSize(1), 0);

    cache.SetTsSize(1, kMiB + 1);
    EXPECT_EQ(cache.GetTsSize(1), 0);
    cache.SetTsSize(1, kMiB);
    EXPECT_EQ(cache.GetTsSize(1), kMiB);

    // One piece over the limit.
    const std::string large(kMiB + kPieceSize, 'x');
    EXPECT_EQ(cache.SetTorrent({TorrentOf(large, {}, 2)}), TorrentResult::Malformed);
    EXPECT_EQ(cache.GetTsSize(2), 0);
    EXPECT_THAT(cache.GetUnfinishBlock(3), IsEmpty()) << "no list of its pieces either";
    EXPECT_EQ(cache.WriteData(2, std::ssize(large), 0, large, DataSource::Http), 0);
    EXPECT_EQ(cache.GetFigures().dataSize, 0);
    const std::string fits(kMiB, 'x');
    // The refusal left nothing behind that would stop a torrent that fits.
    EXPECT_EQ(cache.SetTorrent({TorrentOf(fits, {}, 2)}), TorrentResult::Ok);
    EXPECT_EQ(cache.GetTsSize(2), kMiB);
}

class Segment : public testing::Test {
protected:
    static constexpr int kBlock = 16 * kKiB;  // not the 32 KiB that the size alone would give
    // Five blocks: four of 16 pieces and one that is a single piece of 100 bytes, which makes 65
    // pieces.
    static constexpr int kSize = 4 * kBlock + 100;
    static constexpr int kPieces = 65;

    // Lists segment 0 without a size; each test brings that itself, by a torrent or by SetTsSize.
    Segment() { cache.UpdateTsList(Parse(Entries(1))); }

    void GiveTorrent() { ASSERT_EQ(cache.SetTorrent({torrent}), TorrentResult::Ok); }
    int Http(int first, int count) { return WritePieces(cache, 0, good, first, count, DataSource::Http); }
    int Peer(int first, int count) { return WritePieces(cache, 0, good, first, count, DataSource::Peer); }
    // Same size and same offsets as the good data, so only the digests can tell.
    int Liar(int first, int count) { return WritePieces(cache, 0, bad, first, count, DataSource::Peer); }
    // Copies the states out of one snapshot. `first + count` must not exceed the 65 pieces.
    std::vector<PieceState> States(int first, int count) {
        const auto pieces = cache.GetSegmentStates().at(0).pieces;
        return {pieces.begin() + first, pieces.begin() + first + count};
    }
    // How much the player can read, all of which must be right.
    int Readable() {
        const std::string bytes = Play(cache, 0);
        EXPECT_TRUE(good.starts_with(bytes));
        return static_cast<int>(bytes.size());
    }

    // Members are initialized in this order, and the torrent below is made from this data, so it
    // must stay in front.
    const std::string good = support::RandomBytes(kSize, 1);
    const std::string bad = support::RandomBytes(kSize, 2);
    _TSTORRENT torrent = TorrentOf(good, {kBlock, kBlock, kBlock, kBlock});
    VodCacheManager cache{"key"};
};

TEST_F(Segment, ThePlayerSeesOnlyTheCompleteBlocksAtTheStart) {
    GiveTorrent();
    // Block 2 is complete, but block 0 lacks piece 15, so the player gets nothing yet.
    Http(32, 16);
    Http(0, 15);
    EXPECT_EQ(Readable(), 0);
    Http(15, 1);
    EXPECT_EQ(Readable(), kBlock);
    EXPECT_FALSE(IsReadByName(cache, "0.ts"));

    std::string piece(kPieceSize, '\0');
    uint32_t check = 0;
    EXPECT_EQ(ReadByName(cache, "0.ts", kBlock, piece), VEXP2P_NOT_YET);
    // Block 2 is there, but the player waits for block 1 in front of it.
    EXPECT_EQ(ReadByName(cache, "0.ts", 2 * kBlock, piece), VEXP2P_NOT_YET);
    EXPECT_EQ(cache.ReadPieceData(0, 32, piece, check), kPieceSize) << "a peer reads the full block past the gap";
    EXPECT_TRUE(piece == good.substr(32 * kPieceSize, kPieceSize));

    // This brings block 2 a second time, so the counters show the file plus 16 KiB received and 16
    // KiB repeated.
    Http(16, kPieces - 16);
    EXPECT_EQ(Readable(), kSize);
    EXPECT_TRUE(IsReadByName(cache, "0.ts?query"));
    // An offset at the very end is an error, not a wait, since no data can ever come there.
    EXPECT_EQ(ReadByName(cache, "0.ts", kSize, piece), VEXP2P_ERR_RANGE);
    EXPECT_EQ(cache.ReadPieceData(0, kPieces - 1, piece, check), 100);
    EXPECT_TRUE(piece.starts_with(good.substr(4 * kBlock)));
    // A peer gets the check code of the block that the piece lies in, here the last one.
    EXPECT_EQ(check, GetCheckCode(torrent.blocks[4].digest));
    EXPECT_THAT(cache.GetFigures().counters, testing::FieldsAre(kSize + kBlock, kBlock, 0, 0, kPieceSize + 100, 0, 0));
    EXPECT_EQ(cache.TakeCheckCounts().passed, 0) << "the CDN's data is not checked";
}

// Peers are offered every full block, wherever it lies, and get what they are offered; the player never skips a hole.
TEST_F(Segment, APeerReadsEveryFullBlockWhereverItLies) {
    GiveTorrent();
    // Block 1 comes from the CDN, block 2 from a peer, block 3 is half full from a peer, and the
    // short block 4 comes from the CDN.
    Http(16, 16);
    Peer(32, 16);
    Peer(48, 8);
    Http(64, 1);
    const std::pair<int, int> reads[] = {
        // piece, bytes that a peer gets
        {0, 0},                              // missing
        {16, kPieceSize},                    // from the CDN, past a gap
        {31, kPieceSize}, {40, kPieceSize},  // from peers, and checked
        {48, 0},                             // stored from a peer, in a block not yet complete or checked
        {56, 0},          {64, 100},         // the short last block
    };
    std::string piece(kPieceSize, '\0');
    int served = 0;
    for (const auto& [number, length] : reads) {
        uint32_t check = 0;
        EXPECT_EQ(cache.ReadPieceData(0, number, piece, check), length) << number;
        EXPECT_TRUE(length == 0 || good.substr(number * kPieceSize).starts_with(piece.substr(0, length))) << number;
        served += length;
    }
    // Three full pieces and the short one, 3172 bytes; refused reads add nothing.
    EXPECT_EQ(cache.GetFigures().counters.upload, served);
    EXPECT_EQ(Readable(), 0) << "the player waits for block 0";
    EXPECT_EQ(ReadByName(cache, "0.ts", kBlock, piece), VEXP2P_NOT_YET);
    // Only block 2 had data from peers and was complete, so it alone was checked.
    EXPECT_EQ(cache.TakeCheckCounts().passed, 1);
}

TEST_F(Segment, StoresOnlyWholePiecesInsideTheFile) {
    EXPECT_EQ(Http(0, 1), 0) << "size unknown";
    cache.SetTsSize(0, kSize);
    // The last piece has 100 bytes, so 101 and 99 are both wrong there. The offset 1 << 32 would
    // be 0 if it were cut to an int. Of 2047 bytes only the first whole piece is kept.
    const std::tuple<int64_t, int64_t, int, int> cases[] = {
        // the sender's file size, offset, length, stored
        {kSize, 1000, 1024, 0},
        {kSize, -1024, 2048, 0},
        {kSize, 64 * 1024, 101, 0},
        {kSize, 64 * 1024, 99, 0},
        {kSize, int64_t{1} << 32, 1024, 0},
        {kSize + 1, 0, 1024, 0},
        {kSize, 0, 1023, 0},
        {kSize, 0, 2047, 1024},
    };
    for (const auto& [size, offset, length, stored] : cases) {
        EXPECT_EQ(cache.WriteData(0, size, offset, good.substr(0, length), DataSource::Http), stored) << offset;
    }
    // The range begins at 1024, so the last row stored one piece and the others none.
    EXPECT_EQ(cache.GetFirstHttpRange(0), (ByteRange{1024, kSize - 1}));
}

TEST_F(Segment, HostileNumbersTouchNothing) {
    GiveTorrent();
    Http(0, 16);
    std::string buffer(kPieceSize, '\0');
    uint32_t check = 0;
    // 65 is the first number past the end. 1 << 22 pieces of 1024 bytes are 1 << 32, which would
    // wrap to offset 0 in 32 bits.
    for (const int number : {INT_MIN, -1, kPieces, 1 << 22, INT_MAX}) {
        EXPECT_EQ(cache.ReadPieceData(0, number, buffer, check), 0);
        EXPECT_EQ(cache.ReadPieceData(number, 0, buffer, check), 0);
        EXPECT_EQ(cache.GetBlockNo(0, number), std::nullopt);
        EXPECT_THAT(cache.GetClipBitmapInfo(number, INT_MAX).bitmaps, IsEmpty());
        EXPECT_FALSE(cache.GetClipBitmapInfo(0, number).HasBlockData(number, 0));
        EXPECT_FALSE(cache.GetClipBitmapInfo(0, number).HasBlockData(0, number));
        // With a start of -1 this count would reach over real pieces; such a call is refused
        // whole, not clipped to the file.
        cache.SetPieceState(0, number, INT_MAX, PieceState::PeerRequested);
        cache.SetPieceState({{0, number}, {number, 20}}, PieceState::PeerRequested);
    }
    // The last size would be 5 if it were cut to 32 bits, and taking it would void the torrent and
    // the data.
    for (const int64_t size : {int64_t{-1}, int64_t{0}, (int64_t{1} << 32) + 5}) {
        cache.SetTsSize(0, size);
    }
    cache.SetPieceState(0, 20, INT_MIN, PieceState::PeerRequested);
    // A caller may mark requests, but it cannot declare data as stored: the player would then read
    // pieces that never came.
    cache.SetPieceState(0, 16, INT_MAX, PieceState::FromHttp);
    EXPECT_THAT(States(16, kPieces - 16), Each(PieceState::Missing));
    EXPECT_EQ(Readable(), kBlock);
}

TEST_F(Segment, RequestMarksShapeWhatIsAskedForNext) {
    // The size is unknown, so the request is open-ended.
    EXPECT_EQ(cache.GetFirstHttpRange(0), (ByteRange{0, ByteRange::kToEnd}));
    GiveTorrent();
    Http(0, 10);
    // Pieces 5 to 19. Those stored keep their state, and the marks do not keep the CDN from piece
    // 10, as the range below shows.
    cache.SetPieceState(0, 5, 15, PieceState::PeerRequested);
    EXPECT_EQ(cache.GetFirstHttpRange(0), (ByteRange{10240, kSize - 1}));

    // A range that touches a piece marks it, so 14 and 15 are both taken.
    cache.SetRangeState(0, {14 * 1024, 15 * 1024}, PieceState::HttpRequested);  // one byte into piece 15
    // Of these only 12 opens again: 9 is stored, and 15 now belongs to the CDN request, which a
    // peer's giving up must not cancel.
    cache.SetPieceState({{0, 9}, {0, 12}, {0, 15}}, PieceState::Missing);
    EXPECT_EQ(cache.GetFirstHttpRange(0), (ByteRange{10240, 14 * 1024 - 1}));
    const auto blocks = cache.GetUnfinishBlock(1);
    ASSERT_EQ(blocks.size(), 5U);
    EXPECT_THAT(blocks[0].pieces, ElementsAre(12));
    // 16 to 19 are still asked of peers.
    EXPECT_EQ(blocks[1].pieces.front(), 20);
    EXPECT_THAT(blocks[4].pieces, ElementsAre(64));

    cache.SetRangeState(0, {0, ByteRange::kToEnd}, PieceState::HttpRequested);
    EXPECT_EQ(cache.GetFirstHttpRange(0), std::nullopt);
    EXPECT_THAT(cache.GetUnfinishBlock(1), IsEmpty());

    // The end lies far past the file and is cut to it. The ten stored pieces stay.
    cache.SetRangeState(0, {0, INT_MAX}, PieceState::Missing);
    EXPECT_EQ(cache.GetFirstHttpRange(0), (ByteRange{10240, kSize - 1}));
}

TEST_F(Segment, WithoutATorrentPeersAreNeitherAskedNorBelieved) {
    cache.SetTsSize(0, kSize);
    // The size alone gives no digest, so there would be nothing to check a peer's data against.
    EXPECT_THAT(cache.GetUnfinishBlock(1), IsEmpty());
    EXPECT_EQ(Liar(0, kPieces), 0);
    EXPECT_EQ(cache.GetFigures().dataSize, 0);
}

TEST_F(Segment, APlaylistsCheckCodesAreNoVodTorrent) {
    // The fixture has already listed segment 0 without a size or code.
    cache.Clear();
    cache.UpdateTsList(Parse(Format("#EXT-SC:SZ=%d&CK=1234\n", kSize) + Entries(1)));
    EXPECT_EQ(cache.GetTsSize(0), kSize);
    // The playlist's size is taken, but its code does not count as a torrent here.
    EXPECT_FALSE(cache.GetTsCache(0)->hasTorrent);
    EXPECT_EQ(Peer(0, 1), 0);
}

TEST_F(Segment, EveryBlockThatOneWriteCompletesIsChecked) {
    GiveTorrent();
    // The last piece of block 1.
    Liar(31, 1);
    // Completes five blocks in one call. The lie in piece 31 stays, because a peer replaces
    // nothing, so block 1 fails and the other four pass.
    Peer(0, kPieces);
    EXPECT_EQ(Readable(), kBlock);
    EXPECT_THAT(States(16, 16), Each(PieceState::CheckFailed));
    // The whole failed block is wanted again, 15 good pieces included, since the digest does not
    // tell which piece was wrong.
    EXPECT_EQ(cache.GetFirstHttpRange(0), (ByteRange{kBlock, 2 * kBlock - 1}));
    EXPECT_THAT(cache.GetUnfinishBlock(1), ElementsAre(_TSBlockInfo{0, 1}));
    // 1024 bytes repeated for piece 31, and 16 KiB lost with the failed block.
    EXPECT_THAT(cache.GetFigures().counters, testing::FieldsAre(0, 0, kSize + 1024, 1024, 0, kBlock, 0));
    EXPECT_THAT(cache.TakeCheckCounts(), testing::FieldsAre(1, 4));
    EXPECT_THAT(cache.TakeCheckCounts(), testing::FieldsAre(0, 0)) << "each call answers those since the last";

    Peer(16, 16);
    EXPECT_EQ(Readable(), kSize);
    EXPECT_EQ(cache.GetFigures().lastFinishedSequence, 0);
}

TEST_F(Segment, ABlockThatTheCdnCompletesIsCheckedForItsPeerPieces) {
    GiveTorrent();
    Liar(31, 1);
    // Pieces 0 to 30. Block 1 is completed by the CDN but still holds the lie in piece 31, so it
    // must be checked and it fails.
    Http(0, 31);
    EXPECT_EQ(Readable(), kBlock);

    Liar(31, 1);
    Http(16, 16);  // this time it replaces the lie before the block is judged
    EXPECT_EQ(Readable(), 2 * kBlock);
}

TEST_F(Segment, APeerReplacesNothingAndNobodyReplacesACheckedBlock) {
    GiveTorrent();
    // Block 0 is complete and checked; piece 16 begins block 1.
    Peer(0, 17);
    Http(17, 1);
    // The answer counts the bytes as taken although none of them is stored; they show up as
    // repeated.
    EXPECT_EQ(Liar(0, 18), 18 * 1024);
    EXPECT_EQ(cache.GetFigures().counters.p2pRepeated, 18 * 1024);
    // Even the CDN cannot write over a block that has passed its check.
    WritePieces(cache, 0, bad, 0, 16, DataSource::Http);
    Peer(18, 14);
    EXPECT_EQ(Readable(), 2 * kBlock);
}

TEST_F(Segment, ALateTorrentBringsItsOwnBlocksAndKeepsTheCdnsData) {
    cache.SetTsSize(0, kSize);
    // Without a torrent the size gives blocks of 32 pieces, so 20 pieces do not complete one. With
    // the torrent's blocks of 16 the first is complete at once.
    Http(0, 20);
    cache.SetRangeState(0, {20 * 1024, 24 * 1024 - 1}, PieceState::HttpRequested);
    EXPECT_EQ(Readable(), 0);

    GiveTorrent();
    EXPECT_EQ(Readable(), kBlock);
    // Pieces 20 to 23 keep their CDN request through the change of blocks.
    EXPECT_EQ(cache.GetUnfinishBlock(1).at(0).pieces.front(), 24);
    // Completes block 1 with wrong data behind four right pieces, and it fails.
    Liar(20, 12);
    EXPECT_EQ(Readable(), kBlock);
    // Fills block 1 again and puts pieces 32 to 35 into block 2. If the repeated torrent dropped
    // these, the last write would leave a hole.
    Peer(16, 20);
    GiveTorrent();  // the same again changes nothing
    Peer(36, kPieces - 36);
    EXPECT_EQ(Readable(), kSize);
}

TEST_F(Segment, AnotherTorrentDropsWhatPeersSent) {
    GiveTorrent();
    // Half of a 16 KiB block, so not judged yet. In the new torrent the same 8 pieces are a full
    // block, and keeping them would show unchecked data to the player.
    Liar(0, 8);
    torrent = TorrentOf(good, std::vector<int>(8, 8 * kKiB));
    GiveTorrent();
    EXPECT_EQ(Readable(), 0);
    EXPECT_THAT(States(0, 8), Each(PieceState::Missing));
}

TEST_F(Segment, TheDigestsOutliveClearButHoldOnlyForTheirSize) {
    GiveTorrent();
    Http(0, kPieces);
    cache.ClearTsCache(0);
    // The size went with the data, so nothing can be stored until it is set again.
    EXPECT_EQ(Http(0, 1), 0);
    EXPECT_THAT(cache.GetUnfinishBlock(1), IsEmpty());

    cache.SetTsSize(0, kSize);
    Peer(0, 16);
    // With the same size the old digests hold again: block 0 passed, and this one fails.
    Liar(16, 16);
    EXPECT_EQ(Readable(), kBlock);

    cache.SetTsSize(0, kSize - 1);
    EXPECT_EQ(Readable(), 0);
    // The sender's size agrees with the new one, so the refusal comes from the digests, which no
    // longer hold.
    EXPECT_EQ(WritePieces(cache, 0, good.substr(0, kSize - 1), 0, 16, DataSource::Peer), 0);
    EXPECT_EQ(cache.SetTorrent({torrent}), TorrentResult::SizeMismatch);
}

TEST_F(Segment, OddBlocksAreCheckedToo) {
    // The first row leaves a last block of 49252 bytes. 20000 is no multiple of a piece, and the
    // third row's blocks are not of equal size, so both are checked as one block with the digest
    // of the whole file.
    const std::pair<std::vector<int>, size_t> cases[] = {
        {{kBlock}, 2},  // a last block far longer than the others
        {{20000, 20000, 20000}, 1},
        {{kBlock, 2 * kBlock}, 1},
    };
    for (const auto& [leadingBlocks, blockCount] : cases) {
        // Starts the segment anew, so that no data or size is left from the row before.
        cache.ClearTsCache(0);
        torrent = TorrentOf(good, leadingBlocks);
        GiveTorrent();
        EXPECT_EQ(cache.GetUnfinishBlock(1).size(), blockCount);
        // The lie comes first and peers replace nothing, so the block that holds the last piece
        // must fail before it can be right.
        Liar(kPieces - 1, 1);
        Peer(0, kPieces - 1);
        EXPECT_LT(Readable(), kSize);
        Peer(0, kPieces);
        EXPECT_EQ(Readable(), kSize);
    }
}

TEST_F(Segment, RefusesBlocksThatDoNotAddUp) {
    EXPECT_EQ(cache.SetTorrent({}), TorrentResult::Empty);
    // None, one byte too many, a negative size that makes the sum right, and a sum that is right
    // only in 32 bits: twice INT_MAX plus kSize + 2 is 1 << 32 more than kSize.
    const std::vector<_TSTORRENT::BLOCKINFO> lists[] = {
        {},
        {{{}, kSize + 1}},
        {{{}, kSize + 1024}, {{}, -1024}},
        {{{}, INT_MAX}, {{}, INT_MAX}, {{}, kSize + 2}},
    };
    for (const auto& blocks : lists) {
        torrent.blocks = blocks;
        EXPECT_EQ(cache.SetTorrent({torrent}), TorrentResult::Malformed);
        // A refused torrent does not leave even its size behind.
        EXPECT_EQ(cache.GetTsSize(0), 0);
    }
}

TEST_F(Segment, NoOrderOfEventsOnAnyThreadsGivesAReaderAWrongByte) {
    // Its blocks differ from the first torrent's, so switching between the two changes the blocks
    // under stored data.
    const _TSTORRENT other = TorrentOf(good, {8 * kKiB, 8 * kKiB});
    const auto run = [&](unsigned seed) {
        std::mt19937 random(seed);
        // Each run has its own buffer and random numbers; the threads share the cache and constant
        // data.
        std::string buffer(kSize, '\0');
        for (int step = 0; step < 5000; ++step) {
            const int first = static_cast<int>(random() % kPieces);
            const int count = static_cast<int>(random() % 40);
            const unsigned dice = random() % 100;
            if (dice < 1) {
                cache.ClearTsCache(0);
            } else if (dice < 6) {
                cache.SetTsSize(0, kSize);
            } else if (dice < 9) {
                cache.SetTorrent({count % 2 == 0 ? torrent : other});
            } else if (dice < 20) {
                cache.SetPieceState(0, first, count, count % 2 == 0 ? PieceState::Missing : PieceState::HttpRequested);
            } else if (dice < 35) {
                Liar(first, count);
            } else if (dice < 65) {
                // Halving the start keeps peers' pieces near the beginning, where the player
                // reads, so blocks there are completed and checked often.
                Peer(first / 2, count);
            } else {
                Http(count % 2 == 0 ? first : 0, count);
            }
            const int length = ReadByName(cache, "0.ts", 0, buffer);
            // Whatever the other threads do, a read at offset 0 may find nothing, but it must not
            // fail.
            ASSERT_GE(length, 0);
            ASSERT_EQ(buffer.compare(0, length, good, 0, length), 0);
        }
    };
    // The first run is alone, so a failure in it comes again with the same seed. The next two run
    // at the same time, and their destructors join them before the fixture goes.
    run(1);
    const std::jthread second(run, 2);
    const std::jthread third(run, 3);
}

}  // namespace
}  // namespace cache_test
