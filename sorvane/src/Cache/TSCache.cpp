#include "Cache/TSCache.h"

#include <algorithm>
#include <cstring>

#include "Cache/SegmentName.h"
#include "Utils/Logger.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

using publiclib::Tick;

std::string_view QueryOf(std::string_view uri) {
    return uri.substr(std::min(uri.find('?'), uri.size()));
}

BlockLayout LayoutOf(const _TSTORRENT& torrent) {
    return {torrent.nFileSize, torrent.blocks.front().size, static_cast<int>(torrent.blocks.size())};
}

}  // namespace

TSCache::TSCache(std::string p2pKey, int sequence, const M3U8::_ExtInf& entry, _TSTORRENT torrent)
    : m_p2pKey(std::move(p2pKey)),
      m_sequence(sequence),
      m_duration(entry.duration),
      m_discontinuity(entry.discontinuity),
      m_createTime(Tick::GetUpTimeMS()),
      m_lastReadTime(m_createTime),
      m_url(entry.url),
      m_query(QueryOf(entry.uri)) {
    if (torrent.nFileSize > 0 && torrent.nFileSize <= MaxSegmentSize()) {
        m_torrent = WithUsableBlocks(std::move(torrent));
        LayOut(m_torrent.nFileSize);
    }
}

std::string TSCache::LocalName() const {
    return vexp2p::LocalName(m_sequence);
}

void TSCache::SetUrl(const std::string& url) {
    m_url = url;
    const size_t slash = url.rfind('/');
    m_query = slash == std::string::npos ? "" : QueryOf(std::string_view(url).substr(slash));
}

void TSCache::SetFileSize(int size) {
    if (size < 1 || size == FileSize()) {
        return;
    }
    LOG_INFO("P2PKey: %s, ts[%d] file size = %d, nFileSize = %d", Key(), m_sequence, FileSize(), size);
    Clear();
    LayOut(size);
}

TorrentResult TSCache::SetTorrent(const _TSTORRENT& torrent) {
    if (FileSize() != 0 && FileSize() != torrent.nFileSize) {
        LOG_ERROR("P2PKey: %s, ts[%d] torrent file size is not match, cdn size = %d, torrent size = %d", Key(),
                  m_sequence, FileSize(), torrent.nFileSize);
        return TorrentResult::SizeMismatch;
    }
    // A file that could never fit is as broken as blocks that do not add up to it: its pieces are not even listed.
    if (!BlocksCoverFile(torrent) || torrent.nFileSize > MaxSegmentSize()) {
        return TorrentResult::Malformed;
    }
    // Every reply covers a whole file of segments, so the same torrent often comes again.
    if (_TSTORRENT usable = WithUsableBlocks(torrent); usable != m_torrent || FileSize() == 0) {
        // The blocks first: should that fail, the digests still belong to the blocks in use.
        m_bitmap.SetBlockInfo(LayoutOf(usable));
        m_torrent = std::move(usable);
    }
    return TorrentResult::Ok;
}

const MD5::Digest& TSCache::GetBlockDigest(int block) const {
    return m_torrent.nFileSize == FileSize() ? m_torrent.blocks[block].digest : kNoDigest;
}

void TSCache::LayOut(int size) {
    m_bitmap.SetBlockInfo(size == m_torrent.nFileSize ? LayoutOf(m_torrent) : BlockLayout::ForSize(size));
}

void TSCache::Clear() {
    m_buffer.Free();
    m_bitmap = {};
    m_read = false;
}

WriteResult TSCache::WriteData(int64_t offset, std::string_view data, DataSource source) {
    WriteResult result;
    if (offset < 0 || offset >= FileSize() || data.size() > static_cast<size_t>(FileSize() - offset)) {
        return result;
    }
    const int begin = static_cast<int>(offset);
    if (begin % kPieceSize != 0) {
        LOG_ERROR("P2PKey: %s, nOffset: %d can not div by 1024 !!!", Key(), begin);
        return result;
    }

    const BlockLayout& layout = m_bitmap.Layout();
    const int end = begin + static_cast<int>(data.size());
    const int endPiece = end == FileSize() ? layout.PieceCount() : end / kPieceSize;
    for (int piece = begin / kPieceSize; piece < endPiece;) {
        const int block = layout.GetBlockNo(piece);
        const int stop = std::min(endPiece, layout.FirstPiece(block + 1));
        if (source == DataSource::Peer && GetBlockDigest(block) == kNoDigest) {
            piece = stop;
            continue;
        }
        if (!AllocateData()) {
            result.isUnheld = true;
            break;
        }
        for (; piece < stop; ++piece) {
            StorePiece(piece, data.substr(layout.PieceOffset(piece) - begin, kPieceSize), source, result);
        }
        if (m_bitmap.IsBlockStored(block) && !m_bitmap.IsBlockFull(block)) {
            JudgeBlock(block, result);
        }
    }
    return result;
}

bool TSCache::AllocateData() {
    if (FileSize() <= MaxSegmentSize() && m_bitmap.AllocateStates() &&
        (BufferSize() > 0 || m_buffer.Allocate(FileSize()))) {
        return true;
    }
    LOG_ERROR("P2PKey: %s, alloc memory failed !!! m_torrent.nFileSize = %d", Key(), FileSize());
    return false;
}

void TSCache::StorePiece(int piece, std::string_view data, DataSource source, WriteResult& result) {
    const BlockLayout& layout = m_bitmap.Layout();
    const int length = static_cast<int>(data.size());
    result.stored += length;
    if (m_bitmap.IsPieceStored(piece)) {
        result.repeated += length;
        // Only the CDN replaces a piece, and only a peer's that has not been checked yet.
        if (source == DataSource::Peer || m_bitmap.GetPieceState(piece) == PieceState::FromHttp ||
            m_bitmap.IsBlockFull(layout.GetBlockNo(piece))) {
            return;
        }
    }
    const int offset = layout.PieceOffset(piece);
    std::memcpy(m_buffer.Slice(offset, offset + length).data(), data.data(), data.size());
    m_bitmap.SetPieceFinish(piece, source);
}

void TSCache::JudgeBlock(int block, WriteResult& result) {
    if (m_bitmap.HasPeerData(block)) {
        const BlockLayout& layout = m_bitmap.Layout();
        const std::span<char> bytes = m_buffer.Slice(layout.BlockOffset(block), layout.BlockOffset(block + 1));
        if (!CheckBlockData(block, {bytes.data(), bytes.size()}, GetBlockDigest(block))) {
            result.failed += static_cast<int>(bytes.size());
            ++result.checksFailed;
            m_bitmap.FailBlock(block);
            return;
        }
        ++result.checksPassed;
    }
    m_bitmap.SetBlockFull(block);
}

int TSCache::ReadData(int offset, std::span<char> buffer) {
    const int length = CopyUpTo(offset, m_bitmap.GetDownloadedPos(), buffer);
    if (length > 0) {
        UpdateLastReadTime();
    }
    return length;
}

int TSCache::CopyData(int offset, std::span<char> buffer) const {
    const BlockLayout& layout = m_bitmap.Layout();
    if (offset < 0 || offset >= FileSize()) {
        return 0;
    }
    const int block = layout.GetBlockNo(offset / kPieceSize);
    return m_bitmap.IsBlockFull(block) ? CopyUpTo(offset, layout.BlockOffset(block + 1), buffer) : 0;
}

// The bytes from `offset` up to `end`, which must all lie in full blocks.
int TSCache::CopyUpTo(int offset, int end, std::span<char> buffer) const {
    if (offset < 0 || offset >= end || buffer.empty()) {
        return 0;
    }
    const std::span<char> complete = m_buffer.Slice(offset, end);
    const size_t length = std::min(complete.size(), buffer.size());
    std::memcpy(buffer.data(), complete.data(), length);
    return static_cast<int>(length);
}

_TSSimpleBitmap TSCache::GetSimpleBitmap() const {
    return {m_sequence, FileSize(), FileSize() > 0 ? m_bitmap.FullBlocks() : publiclib::bitset(1)};
}

void TSCache::GetUnfinishBlock(std::vector<_TSBlockPieceInfo>& blocks) const {
    for (int block = 0; block < m_bitmap.Layout().BlockCount(); ++block) {
        if (m_bitmap.IsBlockFull(block) || GetBlockDigest(block) == kNoDigest) {
            continue;
        }
        if (std::vector<int> pieces = m_bitmap.GetWantedPieces(block); !pieces.empty()) {
            blocks.push_back({m_sequence, block, 0, std::move(pieces)});
        }
    }
}

int TSCache::AgeMS() const {
    return Tick::ElapsedMS(m_createTime);
}

int TSCache::UnreadTimeMS() const {
    return Tick::ElapsedMS(m_lastReadTime);
}

void TSCache::UpdateLastReadTime() {
    m_lastReadTime = Tick::GetUpTimeMS();
}

}  // namespace vexp2p
