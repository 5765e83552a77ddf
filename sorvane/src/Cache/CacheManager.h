#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/M3U8.h"
#include "Cache/Pieces.h"
#include "Cache/SegmentList.h"
#include "Cache/SegmentName.h"
#include "Cache/Torrent.h"
#include "publiclib/Mutex.h"

namespace vexp2p {

// A copy of what a scheduler needs to know about one segment.
struct SegmentInfo {
    int sequence = kNoSequence;
    int index = 0;     // position in the list
    int fileSize = 0;  // 0 while unknown
    std::string url;
    bool hasTorrent = false;
    std::string fileId;  // empty without a torrent
};

// A copy of one segment's state for the debug tool.
struct SegmentStates {
    int sequence = kNoSequence;
    int fileSize = 0;
    float duration = 0;
    bool isRead = false;
    std::vector<PieceState> pieces;  // one for each piece, so at least one
};

// Byte totals over the cache's life. `http` and `p2p` include their repeats.
struct CacheCounters {
    int64_t http = 0;
    int64_t httpRepeated = 0;
    int64_t p2p = 0;
    int64_t p2pRepeated = 0;
    int64_t upload = 0;
    int64_t checkFailed = 0;
    int64_t releasedUnread = 0;
};

// The cache's figures, taken together under one lock.
struct CacheFigures {
    // kNoSequence while the list is empty. The first need not be 0: position i holds sequence first + i.
    int firstSequence = kNoSequence;
    int lastSequence = kNoSequence;
    int lastFinishedSequence = kNoSequence;  // the segment that most recently became complete
    int segmentCount = 0;                    // placeholders and segments given up included
    int filledCount = 0;                     // the segments that hold any data
    int64_t dataSize = 0;                    // bytes of all the segments' buffers
    float playableTime = 0;   // seconds of complete segments that follow the reading position without a gap
    int bufferTime = 0;       // seconds from the start of the list to the end of the last finished segment
    float totalDuration = 0;  // seconds; 0 for a live stream
    int codeRate = 0;         // bytes for each second of media; 0 while unknown
    bool isEmptied = false;   // the last release pass went through the whole list, and so left no buffer
    // The state of a live source.
    bool isEndList = false;
    bool isDiscontinuity = false;
    int discontinuityCount = 0;
    CacheCounters counters;
};

// Block checks of peers' data.
struct CheckCounts {
    int failed = 0;
    int passed = 0;
};

// What the player is told about one segment, all of it taken under one lock.
struct PlayerAnswer {
    int result = 0;           // a size or a length, else a VEXP2P_Result
    bool isComplete = false;  // all its blocks are here
    bool isRead = false;      // the player has read it to its end
};

// What a write did.
struct WriteAnswer {
    int stored = 0;         // bytes of whole pieces, repeats included
    bool isUnheld = false;  // the segment's buffer could not be had, so nothing more of it can be stored either
};

// Whether a size request keeps the segment from being released for a while, as a VOD player's does.
enum class KeepFresh : bool { No, Yes };

// The segments of one task, in memory, numbered consecutively. No reader ever gets a byte that did not either come
// from the CDN or pass a check against a digest.
//
// Any thread: every operation takes the cache lock, which guards all members and the segments, and answers copies.
// Every number may come straight from the network; a segment that is not listed is ignored. The player names a segment
// by a SegmentName, and only a local name finds one.
class CacheManager {
public:
    virtual ~CacheManager() = default;
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    // ---- The list ----

    // Takes a parsed playlist whose entries have their URLs. The subclasses say what they answer.
    virtual int UpdateTsList(const M3U8::M3u8Context& context) = 0;

    // Drops every segment, and with them the reading position.
    void Clear();

    // The segment that plays at `seconds`; kNoSequence beyond the list.
    int GetSequenceIDByTime(float seconds) const;

    std::optional<SegmentInfo> GetTsCache(int sequence) const;
    // 0 when unknown or not listed.
    int GetTsSize(int sequence) const;
    bool IsDownloadFinish(int sequence) const;

    // ---- The player. These answer a length or a VEXP2P_Result. ----

    virtual int GetM3U8(std::span<char> buffer) const = 0;
    // For loop playback, which only a VOD cache can serve.
    virtual int GetM3U8PartTs(int submitTSNum, int curLoopSid, std::span<char> buffer) const;
    virtual int GetM3U8PartHeadTs(int startNum, int count, std::span<char> buffer) const;

    // The size: VEXP2P_NOT_YET while it is unknown or a VOD playlist is still awaited, VEXP2P_ERR_NOT_LISTED when the
    // segment will never come. Unless that, `keepFresh` counts the request as a read.
    PlayerAnswer GetTsSizeByName(const SegmentName& name, KeepFresh keepFresh);

    // Copies what is complete from `offset` on. Answers as GetTsSizeByName does, VEXP2P_ERR_RANGE at or past the end,
    // and VEXP2P_ERR_DOWNLOAD when the size is no longer the one that GetTsSizeByName last gave. A VOD segment can be
    // released under its reader, so VEXP2P_NOT_YET is a reason to have it fetched. The flags are those after the read.
    PlayerAnswer ReadTsData(const SegmentName& name, int offset, std::span<char> buffer);

    // Reads the complete segments as one stream; VEXP2P_END_OF_STREAM after the last one of a live list that has ended.
    int ReadData(std::span<char> buffer);

    // Whether the player has read the segment to its end.
    bool IsRead(const SegmentName& name) const;

    // Sets where the play starts or, without `playStart`, where it has moved to. A move back frees what lies far ahead.
    void SetDownloadSequenceID(int sequence, bool playStart);
    // The player has run dry: with FirstBufferTwoTS, ReadData waits for two segments again.
    void SetFirstBuffer();
    // Forgets the reading position and what was read.
    void ClearReadFlag();

    // ---- What to download. The lists start at the reading position. ----

    static constexpr float kAnyDistance = std::numeric_limits<float>::infinity();

    // Up to `count` incomplete segments, and at least one when there is any, among those that begin less than
    // `aheadSeconds` of media after the reading position.
    std::vector<SegmentInfo> GetUnfinishedCache(int count, float aheadSeconds = kAnyDistance) const;
    // The same among those listed for longer than LiveMaxExpiredTime.
    std::vector<SegmentInfo> GetExpiredCache(int count, float aheadSeconds = kAnyDistance) const;

    // What peers may be asked for in the first `segmentCount` incomplete segments: the pieces that are neither stored
    // nor requested, of the blocks that have a digest.
    std::vector<_TSBlockPieceInfo> GetUnfinishBlock(int segmentCount) const;
    std::optional<int> GetBlockNo(int sequence, int piece) const;

    // The first run of pieces that are neither stored nor requested over HTTP; nothing when there is none. The whole
    // segment, with an open end, while its size is unknown.
    std::optional<ByteRange> GetFirstHttpRange(int sequence) const;

    // Mark a request (HttpRequested, PeerRequested) or take one back (Missing). Stored pieces keep their state. A mark
    // never expires: whoever sets it takes it back when the request ends, however it ends.
    void SetRangeState(int sequence, ByteRange range, PieceState state);
    void SetPieceState(int sequence, int firstPiece, int count, PieceState state);
    // For what a peer still owed: pieces that have since been requested over HTTP keep that mark too.
    void SetPieceState(const std::vector<_TSPieceInfo>& pieces, PieceState state);

    // ---- Arriving data ----

    // A new size drops the segment's data. One below 1 or beyond MaxSegmentSize is ignored.
    void SetTsSize(int sequence, int64_t size);
    // Drops the segment's data and size.
    void ClearTsCache(int sequence);
    // Gives the segment up: it keeps its place, but is neither fetched nor played.
    void RemoveTsCache(int sequence);

    // Stops at the first torrent that is refused. A torrent of a position that is not listed is ignored. With `asked`,
    // the position of the segment that the torrents were asked for, a list that leaves that one without a torrent is
    // refused as NotCovered, though what it has for others is kept.
    TorrentResult SetTorrent(const std::vector<_TSTORRENT>& torrents, std::optional<int> asked = std::nullopt);

    // Stores the whole pieces of `data`, and answers their bytes, repeats included. `fileSize` is the segment's size
    // according to the sender: when it is not ours, the bytes belong to another file and nothing is stored. Nor is a
    // peer's data for a block without a digest.
    int WriteData(int sequence, int64_t fileSize, int64_t offset, std::string_view data, DataSource source) {
        return Write(sequence, fileSize, offset, data, source).stored;
    }
    // The same, and whether the memory for the segment could not be had.
    WriteAnswer Write(int sequence, int64_t fileSize, int64_t offset, std::string_view data, DataSource source);

    // ---- Serving peers ----

    // Which segments it lists is the subclass's rule.
    virtual _BlockBitmapInfo GetClipBitmapInfo(int firstSequence, int count) const = 0;

    // Answers the bytes copied from the start of `piece`, 0 when it cannot be served; `check` becomes the first word
    // of its block's digest. Unlike the player's reads it keeps nothing from the release rules, so that however peers
    // ask, the cache holds to its limit.
    int ReadPieceData(int sequence, int piece, std::span<char> buffer, uint32_t& check);

    // The file ids of the segments that hold any data.
    std::set<std::string> GetFileIDs() const;

    // ---- Memory. Timer thread only, because the VOD rules update GlobalInfo::TotalCacheSize. ----

    virtual void ReleaseMemory(bool force) = 0;
    void ReleaseMemoryBack(bool force);
    virtual void FastReleaseMemory() {}

    // ---- Figures ----

    CacheFigures GetFigures() const;
    // The checks since the last call.
    CheckCounts TakeCheckCounts();

    // The segments of known size from the reading position on.
    std::vector<SegmentStates> GetSegmentStates() const;

protected:
    explicit CacheManager(std::string p2pKey) : m_p2pKey(std::move(p2pKey)) {}

    // The rest expects the lock to be held.

    // What the player is told about a name that is not in the list.
    virtual int AnswerForUnlisted() const REQUIRES(m_mutex);
    virtual void OnTsSizeLearned() REQUIRES(m_mutex) {}
    // What ReleaseMemoryBack does; also when the reading position moves back.
    virtual void ReleaseFromTail(bool /*force*/) REQUIRES(m_mutex) {}

    // Takes the code rate from these totals, unless one of them is 0.
    void SetCodeRate(int64_t bytes, float seconds) REQUIRES(m_mutex);
    // To be called before the segment's buffer is freed.
    void CountIfUnread(const TSCache& segment) REQUIRES(m_mutex);
    // Answers the length of `text`, or VEXP2P_ERR_TOO_SMALL unless the buffer has a byte to spare.
    static int CopyPlaylist(std::string_view text, std::span<char> buffer);
    _BlockBitmapInfo GetBitmaps(int firstSequence, int count) const REQUIRES(m_mutex);
    void ForgetReadingPosition() REQUIRES(m_mutex);
    // The first segment from that sequence on that has not been given up; null when there is none.
    TSCache* FindPlayable(int64_t fromSequence) const REQUIRES(m_mutex);

    mutable publiclib::Mutex m_mutex;
    const std::string m_p2pKey;
    SegmentList m_lsTSCache GUARDED_BY(m_mutex);
    int m_readSequence GUARDED_BY(m_mutex) = kNoSequence;  // the last segment read to its end, or the target of a seek
    bool m_emptied GUARDED_BY(m_mutex) = false;
    bool m_endList GUARDED_BY(m_mutex) = false;
    bool m_discontinuity GUARDED_BY(m_mutex) = false;
    int m_discontinuityCount GUARDED_BY(m_mutex) = 0;
    float m_totalDuration GUARDED_BY(m_mutex) = 0;

private:
    int GetReadingPosition() const REQUIRES(m_mutex);
    float GetPlayableTime() const REQUIRES(m_mutex);
    int GetBufferTime() const REQUIRES(m_mutex);
    // Null unless `name` is a local name of a listed segment.
    TSCache* Find(const SegmentName& name) const REQUIRES(m_mutex);
    int GetPlayerSize(const TSCache* segment) const REQUIRES(m_mutex);
    static PlayerAnswer Answer(int result, const TSCache* segment);
    std::vector<const TSCache*> FindUnfinished(int count, float aheadSeconds,
                                               std::optional<int> olderThanMs = std::nullopt) const REQUIRES(m_mutex);
    std::vector<SegmentInfo> Describe(const std::vector<const TSCache*>& segments) const REQUIRES(m_mutex);
    SegmentInfo Describe(const TSCache& segment) const REQUIRES(m_mutex);
    void MarkRead(TSCache& segment) REQUIRES(m_mutex);
    TSCache* SeekStream() REQUIRES(m_mutex);

    int m_playStartSequence GUARDED_BY(m_mutex) = kNoSequence;
    int m_lastFinishedSequence GUARDED_BY(m_mutex) = kNoSequence;
    int m_codeRate GUARDED_BY(m_mutex) = 0;
    CacheCounters m_counters GUARDED_BY(m_mutex);
    int m_checksFailed GUARDED_BY(m_mutex) = 0;
    int m_checksPassed GUARDED_BY(m_mutex) = 0;

    // Where ReadData stands; 64 bits, because it moves past the last sequence.
    int64_t m_streamSequence GUARDED_BY(m_mutex) = kNoSequence;
    int m_streamOffset GUARDED_BY(m_mutex) = 0;
    bool m_firstBuffer GUARDED_BY(m_mutex) = true;
};

}  // namespace vexp2p
