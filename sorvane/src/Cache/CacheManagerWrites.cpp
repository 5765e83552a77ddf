// What is still to be downloaded, and the sizes, torrents and data that arrive.
#include "Cache/CacheManager.h"
#include "Config/GlobalConfig.h"

namespace vexp2p {

using publiclib::Locker;

// The distance of a segment is counted as the playable time is: the media between the reading position and it.
std::vector<const TSCache*> CacheManager::FindUnfinished(int count, float aheadSeconds,
                                                         std::optional<int> olderThanMs) const {
    std::vector<const TSCache*> found;
    // Without a reading position in the list, the search starts at the first segment.
    const int first = m_lsTSCache.GetSequenceIndex(GetReadingPosition()).value_or(0);
    float distance = 0;
    // With 4-second segments, a start at index 2 and a limit of 6, the distances of indexes 2, 3,
    // 4 and 5 are 0, 0, 4 and 8, so the search ends before index 5. A limit of 0 finds nothing.
    for (int index = first; index < m_lsTSCache.size() && distance < aheadSeconds; ++index) {
        const TSCache& segment = m_lsTSCache[index];
        if (segment.IsRemoved()) {
            continue;
        }
        // Without an age limit every incomplete segment qualifies. With one, the age must exceed
        // it: at a limit of 5000, an age of 5000 is passed over and 5001 is taken.
        if (!segment.IsDownloadFinish() && !(olderThanMs && segment.AgeMS() <= *olderThanMs)) {
            found.push_back(&segment);
            // Tested after the segment is added, so a count of 0 or less still yields one.
            if (std::ssize(found) >= count) {
                break;
            }
        }
        // The segment at the reading position adds no distance, just as GetPlayableTime leaves it
        // out.
        if (index > first) {
            distance = AddSeconds(distance, segment.Duration());
        }
    }
    return found;
}

// FindUnfinished gives pointers into the list, which hold only under the lock. The callers turn
// them into copies here before they let go of it.
std::vector<SegmentInfo> CacheManager::Describe(const std::vector<const TSCache*>& segments) const {
    std::vector<SegmentInfo> described;
    described.reserve(segments.size());
    for (const TSCache* segment : segments) {
        described.push_back(Describe(*segment));
    }
    return described;
}

std::vector<SegmentInfo> CacheManager::GetUnfinishedCache(int count, float aheadSeconds) const {
    const Locker lock(m_mutex);
    return Describe(FindUnfinished(count, aheadSeconds));
}

std::vector<SegmentInfo> CacheManager::GetExpiredCache(int count, float aheadSeconds) const {
    const Locker lock(m_mutex);
    // The same search with an age limit, read once so that all segments are measured against one
    // value.
    return Describe(FindUnfinished(count, aheadSeconds, GlobalConfig::LiveMaxExpiredTime.load()));
}

std::vector<_TSBlockPieceInfo> CacheManager::GetUnfinishBlock(int segmentCount) const {
    const Locker lock(m_mutex);
    std::vector<_TSBlockPieceInfo> blocks;
    // Each segment appends to the same list, so the blocks come in playing order.
    for (const TSCache* segment : FindUnfinished(segmentCount, kAnyDistance)) {
        segment->GetUnfinishBlock(blocks);
    }
    return blocks;
}

std::optional<int> CacheManager::GetBlockNo(int sequence, int piece) const {
    const Locker lock(m_mutex);
    const TSCache* const segment = m_lsTSCache.Find(sequence);
    // GetBlockNo divides by the pieces per block, which is 0 while the size is unknown; HasPiece
    // refuses every piece then.
    if (segment == nullptr || !segment->Bitmap().Layout().HasPiece(piece)) {
        return std::nullopt;
    }
    return segment->Bitmap().Layout().GetBlockNo(piece);
}

std::optional<ByteRange> CacheManager::GetFirstHttpRange(int sequence) const {
    const Locker lock(m_mutex);
    const TSCache* const segment = m_lsTSCache.Find(sequence);
    return segment != nullptr ? segment->Bitmap().GetFirstHttpRange() : std::nullopt;
}

void CacheManager::SetRangeState(int sequence, ByteRange range, PieceState state) {
    const Locker lock(m_mutex);
    if (TSCache* const segment = m_lsTSCache.Find(sequence)) {
        segment->Bitmap().SetRangeState(range, state);
    }
}

void CacheManager::SetPieceState(int sequence, int firstPiece, int count, PieceState state) {
    const Locker lock(m_mutex);
    if (TSCache* const segment = m_lsTSCache.Find(sequence)) {
        segment->Bitmap().SetPieceState(firstPiece, count, state);
    }
}

void CacheManager::SetPieceState(const std::vector<_TSPieceInfo>& pieces, PieceState state) {
    const Locker lock(m_mutex);
    for (const auto [sequence, piece] : pieces) {
        TSCache* const segment = m_lsTSCache.Find(sequence);
        // The piece number is checked before its state is looked up. A piece under an HTTP request
        // is left alone, because marking it Missing would offer it for download again while that
        // request is still running.
        if (segment != nullptr && segment->Bitmap().Layout().HasPiece(piece) &&
            segment->Bitmap().GetPieceState(piece) != PieceState::HttpRequested) {
            segment->Bitmap().SetPieceState(piece, 1, state);
        }
    }
}

void CacheManager::SetTsSize(int sequence, int64_t size) {
    const Locker lock(m_mutex);
    if (TSCache* const segment = m_lsTSCache.Find(sequence);
        segment != nullptr && size > 0 && size <= MaxSegmentSize()) {
        segment->SetFileSize(static_cast<int>(size));
        OnTsSizeLearned();
    }
}

void CacheManager::ClearTsCache(int sequence) {
    const Locker lock(m_mutex);
    if (TSCache* const segment = m_lsTSCache.Find(sequence)) {
        segment->Clear();
    }
}

void CacheManager::RemoveTsCache(int sequence) {
    const Locker lock(m_mutex);
    if (TSCache* const segment = m_lsTSCache.Find(sequence)) {
        // The segment is marked and not taken out, because positions are computed from consecutive
        // sequence numbers and a hole would shift all that follow.
        segment->SetRemoved();
    }
}

// A reply that is a success without helping would be asked for again and again, at the cost of a whole reply each time.
TorrentResult CacheManager::SetTorrent(const std::vector<_TSTORRENT>& torrents, std::optional<int> asked) {
    const Locker lock(m_mutex);
    // Remains the answer for a list without torrents, also when one was asked for.
    TorrentResult result = TorrentResult::Empty;
    for (const _TSTORRENT& torrent : torrents) {
        const bool listed = torrent.index >= 0 && torrent.index < m_lsTSCache.size();
        // A position outside the list counts as Ok, so it does not stop the torrents after it from
        // being taken.
        result = listed ? m_lsTSCache[torrent.index].SetTorrent(torrent) : TorrentResult::Ok;
        if (result != TorrentResult::Ok) {
            break;
        }
    }
    // Called after a refusal too, because the torrents before the refused one have been kept.
    OnTsSizeLearned();
    const bool isAskedListed = asked && *asked >= 0 && *asked < m_lsTSCache.size();
    // Looks at the segment and not at the reply, so a torrent it already had is enough. When 7 was
    // asked for, has none yet, and the reply covers just 5 and 6, both are kept and the answer is
    // NotCovered.
    if (result == TorrentResult::Ok && asked && !(isAskedListed && m_lsTSCache[*asked].Torrent().digest != kNoDigest)) {
        return TorrentResult::NotCovered;
    }
    return result;
}

WriteAnswer CacheManager::Write(int sequence, int64_t fileSize, int64_t offset, std::string_view data,
                                DataSource source) {
    const Locker lock(m_mutex);
    TSCache* const segment = m_lsTSCache.Find(sequence);
    // The size has to be known before data can be stored: while ours is still 0, a sender that
    // states the real size is turned away. The comparison is made in 64 bits, so a large size
    // cannot match by being cut short.
    if (segment == nullptr || segment->FileSize() != fileSize) {
        return {};
    }
    const WriteResult result = segment->WriteData(offset, data, source);
    // Stored bytes go to the total of their source, repeats included, so new bytes are stored
    // minus repeated. Every source but a peer is counted as HTTP.
    if (source == DataSource::Peer) {
        m_counters.p2p += result.stored;
        m_counters.p2pRepeated += result.repeated;
        m_counters.checkFailed += result.failed;
    } else {
        m_counters.http += result.stored;
        m_counters.httpRepeated += result.repeated;
    }
    m_checksPassed += result.checksPassed;
    m_checksFailed += result.checksFailed;
    if (segment->IsDownloadFinish()) {
        // GetBufferTime measures up to this segment.
        m_lastFinishedSequence = sequence;
    }
    return {result.stored, result.isUnheld};
}

}  // namespace vexp2p
