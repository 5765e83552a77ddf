#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/M3U8.h"
#include "Cache/SegmentBuffer.h"
#include "Cache/TSBitmap.h"
#include "Cache/Torrent.h"

namespace vexp2p {

// What one write did, in bytes and in blocks checked.
struct WriteResult {
    int stored = 0;  // with the repeated ones
    int repeated = 0;
    int failed = 0;
    int checksPassed = 0;
    int checksFailed = 0;
    bool isUnheld = false;  // the buffer could not be had, so nothing of the segment can be stored
};

// One segment: its data, its torrent and the state of its pieces. No lock of its own: the cache lock guards it.
//
// The player sees only the full blocks at its start, peers every full block, and a block becomes full only when all of
// it came from HTTP or it has passed its check. The torrent's digests count only while the segment has the size they
// were made for, and then the blocks are always the torrent's.
class TSCache {
public:
    virtual ~TSCache() = default;

    int Sequence() const { return m_sequence; }
    float Duration() const { return m_duration; }
    bool IsDiscontinuity() const { return m_discontinuity; }
    // The name that the player uses.
    std::string LocalName() const;

    const std::string& Url() const { return m_url; }
    // From the "?" on; empty when there is none.
    const std::string& Query() const { return m_query; }
    void SetUrl(const std::string& url);

    // 0 while unknown.
    int FileSize() const { return m_bitmap.Layout().FileSize(); }
    // A new size drops all data.
    void SetFileSize(int size);

    const _TSTORRENT& Torrent() const { return m_torrent; }
    // Data from HTTP stays, also when the blocks change.
    TorrentResult SetTorrent(const _TSTORRENT& torrent);
    // kNoDigest when the block cannot be checked.
    const MD5::Digest& GetBlockDigest(int block) const;

    // Frees the data and forgets the size. The torrent stays.
    void Clear();

    // Stores the whole pieces of `data`; nothing unless it starts at a piece and lies inside the segment.
    WriteResult WriteData(int64_t offset, std::string_view data, DataSource source);
    // The player's read: answers the bytes copied, 0 when there is nothing complete at `offset`, and keeps the
    // segment from the release rules for a while (UnreadTimeMS). It sees only the full blocks at the start, so that a
    // player never skips a hole.
    int ReadData(int offset, std::span<char> buffer);
    // A peer's read: any full block, wherever it lies, as the bitmap that peers are given offers it; at most to the end
    // of the block at `offset`. It keeps nothing in memory.
    int CopyData(int offset, std::span<char> buffer) const;

    TSBitmap& Bitmap() { return m_bitmap; }
    const TSBitmap& Bitmap() const { return m_bitmap; }
    _TSSimpleBitmap GetSimpleBitmap() const;
    // Appends the blocks that can be checked and still want pieces.
    void GetUnfinishBlock(std::vector<_TSBlockPieceInfo>& blocks) const;

    bool IsDownloadFinish() const { return m_bitmap.IsDownloadFinish(); }
    // Whether it has a buffer, and so memory to give back, full blocks or not.
    bool HoldsData() const { return BufferSize() > 0; }
    int BufferSize() const { return m_buffer.Size(); }

    // The player has read it to its end.
    bool IsRead() const { return m_read; }
    void SetRead(bool read) { m_read = read; }
    // A player that was told one size must not be given the bytes of a file of another.
    void AnnounceSize() { m_announcedSize = FileSize(); }
    bool HasSizeChanged() const { return m_announcedSize != 0 && m_announcedSize != FileSize(); }
    // It only holds a place in the list.
    bool IsRemoved() const { return m_removed; }
    void SetRemoved() { m_removed = true; }

    int AgeMS() const;
    // Since the player last read it or asked for it; peers do not count.
    int UnreadTimeMS() const;
    void UpdateLastReadTime();

protected:
    // `torrent` is what the playlist says about the entry.
    TSCache(std::string p2pKey, int sequence, const M3U8::_ExtInf& entry, _TSTORRENT torrent);

    const char* Key() const { return m_p2pKey.c_str(); }

private:
    virtual bool CheckBlockData(int block, std::string_view bytes, const MD5::Digest& digest) const = 0;

    void LayOut(int size);
    bool AllocateData();
    void StorePiece(int piece, std::string_view data, DataSource source, WriteResult& result);
    void JudgeBlock(int block, WriteResult& result);
    int CopyUpTo(int offset, int end, std::span<char> buffer) const;

    const std::string m_p2pKey;
    const int m_sequence;
    const float m_duration;
    const bool m_discontinuity;
    const uint64_t m_createTime;
    uint64_t m_lastReadTime;
    std::string m_url;
    std::string m_query;
    _TSTORRENT m_torrent;  // always with usable blocks
    TSBitmap m_bitmap;
    SegmentBuffer m_buffer;
    int m_announcedSize = 0;
    bool m_read = false;
    bool m_removed = false;
};

// Checked with MD5, against the torrent server's digests.
class TSCacheVod final : public TSCache {
public:
    TSCacheVod(std::string p2pKey, int sequence, const M3U8::_ExtInf& entry);

private:
    bool CheckBlockData(int block, std::string_view bytes, const MD5::Digest& digest) const override;
};

// Checked with CRC-16, against the playlist's check codes.
class TSCacheLive final : public TSCache {
public:
    TSCacheLive(std::string p2pKey, const M3U8::_ExtInf& entry);
    // A placeholder for a sequence number that the source skipped.
    explicit TSCacheLive(int sequence);

private:
    bool CheckBlockData(int block, std::string_view bytes, const MD5::Digest& digest) const override;
};

}  // namespace vexp2p
