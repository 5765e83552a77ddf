#pragma once

#include <algorithm>

#include "Global/Types.h"

namespace vexp2p {

// How a segment is cut into blocks and pieces. The last block takes the rest, so it may be shorter or longer than the
// others; the last piece may be short. Arguments must lie inside the segment. A plain value.
class BlockLayout {
public:
    // For a segment of unknown size: no pieces, no blocks.
    BlockLayout() = default;
    BlockLayout(int fileSize, int blockSize, int blockCount)
        : m_fileSize(fileSize), m_piecesPerBlock(PiecesIn(blockSize)), m_blockCount(blockCount) {}

    // For a segment that no torrent describes. Peers must arrive at the same blocks.
    static BlockLayout ForSize(int fileSize);

    static constexpr int PiecesIn(int bytes) { return bytes / kPieceSize + (bytes % kPieceSize != 0 ? 1 : 0); }

    int FileSize() const { return m_fileSize; }
    int PieceCount() const { return PiecesIn(m_fileSize); }
    int BlockCount() const { return m_blockCount; }
    bool HasPiece(int piece) const { return piece >= 0 && piece < PieceCount(); }

    int GetBlockNo(int piece) const { return std::min(piece / m_piecesPerBlock, m_blockCount - 1); }

    // These three also take the number one past the last, and answer the end of the segment for it.
    int FirstPiece(int block) const { return block < m_blockCount ? block * m_piecesPerBlock : PieceCount(); }
    int PieceOffset(int piece) const { return piece < PieceCount() ? piece * kPieceSize : m_fileSize; }
    int BlockOffset(int block) const { return PieceOffset(FirstPiece(block)); }

private:
    int m_fileSize = 0;
    int m_piecesPerBlock = 0;
    int m_blockCount = 0;
};

}  // namespace vexp2p
