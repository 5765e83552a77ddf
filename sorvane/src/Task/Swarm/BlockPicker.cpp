#include "Task/Swarm/BlockPicker.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

namespace vexp2p {
namespace {

std::pair<int, int> KeyOf(const _TSBlockPieceInfo& entry) {
    return {entry.sequence, entry.block};
}

}  // namespace

void BlockPicker::Assign(std::vector<_TSBlockPieceInfo> blocks) {
    const publiclib::LeafLocker lock(m_mutex);
    m_blocks.swap(blocks);
    Reindex();
}

void BlockPicker::SortByPeerNum(std::span<const _BlockBitmapInfo> peers) {
    const publiclib::LeafLocker lock(m_mutex);
    for (_TSBlockPieceInfo& entry : m_blocks) {
        entry.peerCount = static_cast<int>(std::ranges::count_if(
            peers, [&entry](const _BlockBitmapInfo& peer) { return peer.HasBlockData(entry.sequence, entry.block); }));
    }
    std::ranges::sort(m_blocks, {}, [](const _TSBlockPieceInfo& entry) {
        return std::tuple(entry.peerCount, entry.sequence, entry.block);
    });
    Reindex();
}

std::optional<size_t> BlockPicker::FindHeld(const _BlockBitmapInfo& peer, size_t position) const {
    const publiclib::LeafLocker lock(m_mutex);
    for (; position < m_blocks.size(); ++position) {
        const _TSBlockPieceInfo& entry = m_blocks[position];
        if (!entry.pieces.empty() && peer.HasBlockData(entry.sequence, entry.block)) {
            return position;
        }
    }
    return std::nullopt;
}

std::optional<size_t> BlockPicker::FindFollowUp(_TSBlockInfo block) const {
    const publiclib::LeafLocker lock(m_mutex);
    const auto found =
        std::ranges::lower_bound(m_index, std::pair(block.sequence, block.block), {},
                                 [this](size_t position) REQUIRES(m_mutex) { return KeyOf(m_blocks[position]); });
    const size_t position = found != m_index.end() && m_blocks[*found] == block ? *found : 0;
    if (m_blocks.empty() || m_blocks[position].pieces.empty()) {
        return std::nullopt;
    }
    return position;
}

std::optional<PieceSpan> BlockPicker::ShiftContinuousPiece(size_t position, int limit) {
    const publiclib::LeafLocker lock(m_mutex);
    _TSBlockPieceInfo& entry = m_blocks[position];
    std::vector<int>& pieces = entry.pieces;
    int count = 0;
    while (count < limit && count < std::ssize(pieces) && pieces[count] == pieces.front() + count) {
        ++count;
    }
    if (count == 0) {
        return std::nullopt;
    }
    const PieceSpan run{entry.sequence, pieces.front(), pieces[count - 1]};
    pieces.erase(pieces.begin(), pieces.begin() + count);
    return run;
}

void BlockPicker::DownloadNoPeerBlock(const std::function<bool(const PieceSpan&)>& download) {
    std::vector<size_t> candidates;
    {
        const publiclib::LeafLocker lock(m_mutex);
        for (size_t position = 0; position < m_blocks.size(); ++position) {
            if (m_blocks[position].peerCount < 1) {
                candidates.push_back(position);
            }
        }
    }
    if (candidates.empty()) {
        return;
    }

    // Viewers that choose different blocks have something to trade. The lock is not held while `download` sends.
    const size_t position = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(m_random)];
    const std::optional<PieceSpan> run = ShiftContinuousPiece(position, std::numeric_limits<int>::max());
    if (!run || !download(*run)) {
        return;
    }
    const publiclib::LeafLocker lock(m_mutex);
    if (m_blocks[position].pieces.empty()) {
        m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(position));
        Reindex();
    }
}

void BlockPicker::Reindex() {
    m_index.resize(m_blocks.size());
    std::iota(m_index.begin(), m_index.end(), size_t{0});
    std::ranges::sort(m_index, {}, [this](size_t position) REQUIRES(m_mutex) { return KeyOf(m_blocks[position]); });
}

}  // namespace vexp2p
