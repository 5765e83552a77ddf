#pragma once

#include <functional>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "Cache/Pieces.h"
#include "publiclib/Mutex.h"

namespace vexp2p {

// Pieces `first` to `last` of one segment, both included.
struct PieceSpan {
    int sequence = 0;
    int first = 0;
    int last = 0;

    bool operator==(const PieceSpan&) const = default;
};

// The block list: the pieces that nobody has been asked for yet, in the order in which peers are to get them. It only
// decides; whoever takes pieces out of it sends the request.
//
// Timer thread, except FindFollowUp. The lock, a leaf, guards the list and its index.
class BlockPicker {
public:
    // The list is empty at first, and entries stay in it when their pieces are gone.
    void Assign(std::vector<_TSBlockPieceInfo> blocks);

    // Counts the peers that hold each block and orders the list: rarest first, then oldest.
    void SortByPeerNum(std::span<const _BlockBitmapInfo> peers);

    // The position of the first entry from `position` on that has pieces and that the peer holds.
    std::optional<size_t> FindHeld(const _BlockBitmapInfo& peer, size_t position) const;

    // The position of the entry to go on with after a piece of `block` has arrived: that block's own, else the first.
    // Nothing when that entry has no pieces. Any thread, but the position is of use on the timer thread only.
    std::optional<size_t> FindFollowUp(_TSBlockInfo block) const;

    // Takes the entry's leading run of consecutive pieces, `limit` at most; nothing when that makes none.
    std::optional<PieceSpan> ShiftContinuousPiece(size_t position, int limit);

    // Takes the leading run of a random entry that no peer holds and offers it to `download`. When that answers true
    // and the entry has no pieces left, it leaves the list.
    void DownloadNoPeerBlock(const std::function<bool(const PieceSpan&)>& download);

private:
    void Reindex() REQUIRES(m_mutex);

    mutable publiclib::LeafMutex m_mutex;
    std::vector<_TSBlockPieceInfo> m_blocks GUARDED_BY(m_mutex);
    std::vector<size_t> m_index GUARDED_BY(m_mutex);  // the positions in m_blocks, by sequence and block
    std::minstd_rand m_random{std::random_device{}()};
};

}  // namespace vexp2p
