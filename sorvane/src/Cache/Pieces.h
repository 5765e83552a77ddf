// How the cache, the schedulers and the peer channels name parts of segments. A segment is a run of blocks, the unit of
// checking and of reading; a block is a run of pieces of kPieceSize bytes, the unit of transfer.
#pragma once

#include <cstdint>
#include <vector>

#include "publiclib/bitset.h"

namespace vexp2p {

// The numbers are those that the debug tool shows.
enum class PieceState : uint8_t {
    Missing = 0,
    HttpRequested = 1,
    PeerRequested = 2,
    FromHttp = 4,
    FromPeer = 8,
    CheckFailed = 64,  // wanted again, like a missing piece
};

enum class DataSource { Http, Peer };

// Both ends are inclusive, as in an HTTP range.
struct ByteRange {
    static constexpr int kToEnd = -1;

    int begin = 0;
    int end = kToEnd;

    bool operator==(const ByteRange&) const = default;
};

struct _TSPieceInfo {
    int sequence = 0;
    int piece = 0;

    bool operator==(const _TSPieceInfo&) const = default;
};

struct _TSBlockInfo {
    int sequence = 0;
    int block = 0;

    bool operator==(const _TSBlockInfo&) const = default;
};

// The pieces that one block still wants, in ascending order.
struct _TSBlockPieceInfo {
    int sequence = 0;
    int block = 0;
    int peerCount = 0;  // for the scheduler to fill in
    std::vector<int> pieces;

    bool operator==(const _TSBlockInfo& key) const { return sequence == key.sequence && block == key.block; }
};

// The complete blocks of one segment, as peers tell each other.
struct _TSSimpleBitmap {
    int sequence = 0;
    int fileSize = 0;  // 0 while unknown
    publiclib::bitset blocks;
};

// The bitmaps of consecutive segments.
struct _BlockBitmapInfo {
    std::vector<_TSSimpleBitmap> bitmaps;

    // Takes any numbers, also in `bitmaps`.
    bool HasBlockData(int sequence, int block) const {
        if (bitmaps.empty()) {
            return false;
        }
        const int64_t index = int64_t{sequence} - bitmaps.front().sequence;
        if (index < 0 || index >= std::ssize(bitmaps)) {
            return false;
        }
        const _TSSimpleBitmap& bitmap = bitmaps[static_cast<size_t>(index)];
        return bitmap.sequence == sequence && bitmap.blocks.test(block);
    }
};

}  // namespace vexp2p
