#pragma once

#include <optional>
#include <vector>

#include "Cache/BlockLayout.h"
#include "Cache/Pieces.h"
#include "publiclib/bitset.h"

namespace vexp2p {

// The state of one segment's pieces and blocks. A block is "stored" once all its pieces are, and "full" (readable) only
// after its owner has approved it. No lock of its own: the cache lock guards it.
class TSBitmap {
public:
    const BlockLayout& Layout() const { return m_layout; }

    // Lays the blocks out anew. Of the stored pieces only those from HTTP stay, since the others were, or were to be,
    // checked as part of other blocks. A new file size drops every state.
    void SetBlockInfo(const BlockLayout& layout);

    PieceState GetPieceState(int piece) const { return m_states.empty() ? PieceState::Missing : m_states[piece]; }
    bool IsPieceStored(int piece) const;
    std::vector<PieceState> GetPieceStates() const;

    // Mark or take back a request. They take any numbers, and never make a piece stored or a stored piece anything
    // else.
    void SetPieceState(int piece, int count, PieceState state);
    void SetRangeState(ByteRange range, PieceState state);

    // Must succeed before SetPieceFinish. The states are not allocated earlier because a playlist can announce a
    // thousand huge segments in a few bytes each.
    [[nodiscard]] bool AllocateStates() noexcept;
    void SetPieceFinish(int piece, DataSource source);

    bool IsBlockStored(int block) const;
    bool HasPeerData(int block) const;
    // The two verdicts on a stored block.
    void SetBlockFull(int block);
    void FailBlock(int block);

    bool IsBlockFull(int block) const { return m_fullBlocks.test(block); }
    const publiclib::bitset& FullBlocks() const { return m_fullBlocks; }
    bool IsDownloadFinish() const { return m_fullPrefix > 0 && m_fullPrefix == m_layout.BlockCount(); }
    // The bytes from the start of the segment that lie in full blocks.
    int GetDownloadedPos() const { return m_layout.BlockOffset(m_fullPrefix); }

    std::optional<ByteRange> GetFirstHttpRange() const;
    // The block's pieces that are neither stored nor requested.
    std::vector<int> GetWantedPieces(int block) const;

private:
    BlockLayout m_layout;
    std::vector<PieceState> m_states;  // empty while all are missing
    std::vector<int> m_storedPieces;   // for each block; allocated with m_states
    publiclib::bitset m_fullBlocks;
    int m_fullPrefix = 0;  // the first block that is not full
};

}  // namespace vexp2p
