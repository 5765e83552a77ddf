#include "Cache/TSBitmap.h"

#include <algorithm>
#include <new>

namespace vexp2p {
namespace {

bool IsStored(PieceState state) {
    return state == PieceState::FromHttp || state == PieceState::FromPeer;
}

}  // namespace

void TSBitmap::SetBlockInfo(const BlockLayout& layout) {
    TSBitmap fresh;
    fresh.m_layout = layout;
    fresh.m_fullBlocks.resize(layout.BlockCount());
    if (layout.FileSize() == m_layout.FileSize() && !m_states.empty() && fresh.AllocateStates()) {
        for (int piece = 0; piece < layout.PieceCount(); ++piece) {
            if (m_states[piece] == PieceState::FromHttp) {
                fresh.SetPieceFinish(piece, DataSource::Http);
            } else if (m_states[piece] != PieceState::FromPeer) {
                fresh.m_states[piece] = m_states[piece];
            }
        }
        for (int block = 0; block < layout.BlockCount(); ++block) {
            if (fresh.IsBlockStored(block)) {
                fresh.SetBlockFull(block);
            }
        }
    }
    *this = std::move(fresh);
}

bool TSBitmap::IsPieceStored(int piece) const {
    return IsStored(GetPieceState(piece));
}

std::vector<PieceState> TSBitmap::GetPieceStates() const {
    std::vector<PieceState> states = m_states;
    states.resize(m_layout.PieceCount(), PieceState::Missing);
    return states;
}

void TSBitmap::SetPieceState(int piece, int count, PieceState state) {
    if (!m_layout.HasPiece(piece) || IsStored(state) || !AllocateStates()) {
        return;
    }
    const int end = piece + std::clamp(count, 0, m_layout.PieceCount() - piece);
    std::replace_if(
        m_states.begin() + piece, m_states.begin() + end, [](PieceState old) { return !IsStored(old); }, state);
}

void TSBitmap::SetRangeState(ByteRange range, PieceState state) {
    const int lastByte = range.end < 0 ? m_layout.FileSize() - 1 : range.end;
    if (range.begin >= 0 && range.begin <= lastByte) {
        const int first = range.begin / kPieceSize;
        SetPieceState(first, lastByte / kPieceSize - first + 1, state);
    }
}

bool TSBitmap::AllocateStates() noexcept {
    try {
        m_storedPieces.resize(m_layout.BlockCount());
        m_states.resize(m_layout.PieceCount(), PieceState::Missing);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void TSBitmap::SetPieceFinish(int piece, DataSource source) {
    if (!IsPieceStored(piece)) {
        ++m_storedPieces[m_layout.GetBlockNo(piece)];
    }
    m_states[piece] = source == DataSource::Peer ? PieceState::FromPeer : PieceState::FromHttp;
}

bool TSBitmap::IsBlockStored(int block) const {
    return m_storedPieces[block] == m_layout.FirstPiece(block + 1) - m_layout.FirstPiece(block);
}

bool TSBitmap::HasPeerData(int block) const {
    const auto end = m_states.begin() + m_layout.FirstPiece(block + 1);
    return std::find(m_states.begin() + m_layout.FirstPiece(block), end, PieceState::FromPeer) != end;
}

void TSBitmap::SetBlockFull(int block) {
    m_fullBlocks.set(block);
    while (IsBlockFull(m_fullPrefix)) {
        ++m_fullPrefix;
    }
}

void TSBitmap::FailBlock(int block) {
    std::fill(m_states.begin() + m_layout.FirstPiece(block), m_states.begin() + m_layout.FirstPiece(block + 1),
              PieceState::CheckFailed);
    m_storedPieces[block] = 0;
}

std::optional<ByteRange> TSBitmap::GetFirstHttpRange() const {
    if (m_layout.FileSize() == 0) {
        return ByteRange{0, ByteRange::kToEnd};
    }
    // A piece that a peer still owes counts as open: the CDN may take it over.
    const auto isOpen = [this](int piece) {
        return !IsPieceStored(piece) && GetPieceState(piece) != PieceState::HttpRequested;
    };
    int first = m_layout.FirstPiece(m_fullPrefix);
    while (m_layout.HasPiece(first) && !isOpen(first)) {
        ++first;
    }
    int end = first;
    while (m_layout.HasPiece(end) && isOpen(end)) {
        ++end;
    }
    if (first == end) {
        return std::nullopt;
    }
    return ByteRange{m_layout.PieceOffset(first), m_layout.PieceOffset(end) - 1};
}

std::vector<int> TSBitmap::GetWantedPieces(int block) const {
    std::vector<int> pieces;
    const int end = m_layout.FirstPiece(block + 1);
    for (int piece = m_layout.FirstPiece(block); piece < end; ++piece) {
        if (const PieceState state = GetPieceState(piece);
            state == PieceState::Missing || state == PieceState::CheckFailed) {
            if (pieces.empty()) {
                pieces.reserve(end - piece);
            }
            pieces.push_back(piece);
        }
    }
    return pieces;
}

}  // namespace vexp2p
