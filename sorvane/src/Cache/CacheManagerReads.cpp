// What the player and the peers read, and where the player stands.
#include <algorithm>
#include <utility>

#include "Cache/CacheManager.h"
#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"
#include "sorvane.h"

namespace vexp2p {

using publiclib::Locker;

// What a subclass without loop playback answers; one that supports it overrides this and
// GetM3U8PartHeadTs.
int CacheManager::GetM3U8PartTs(int /*submitTSNum*/, int /*curLoopSid*/, std::span<char> /*buffer*/) const {
    return VEXP2P_ERR_NO_TASK;
}

int CacheManager::GetM3U8PartHeadTs(int /*startNum*/, int /*count*/, std::span<char> /*buffer*/) const {
    return VEXP2P_ERR_NO_TASK;
}

int CacheManager::CopyPlaylist(std::string_view text, std::span<char> buffer) {
    // Equal sizes are refused too, which keeps the spare byte: a text of 10 bytes needs a buffer
    // of 11. The copy itself appends no terminating zero.
    if (text.size() >= buffer.size()) {
        return VEXP2P_ERR_TOO_SMALL;
    }
    return static_cast<int>(text.copy(buffer.data(), text.size()));
}

// A subclass overrides this where an unknown name may still become known, for instance with
// VEXP2P_NOT_YET while its playlist is awaited.
int CacheManager::AnswerForUnlisted() const {
    return VEXP2P_ERR_NOT_LISTED;
}

TSCache* CacheManager::Find(const SegmentName& name) const {
    return name.IsLocal() ? m_lsTSCache.Find(name.Sequence()) : nullptr;
}

// Folds three cases into one number that the callers test by its sign: a known size, 0 for a size
// still unknown, or the answer for a segment that is unlisted or given up.
int CacheManager::GetPlayerSize(const TSCache* segment) const {
    static_assert(VEXP2P_NOT_YET == 0, "an unknown size is answered as it is");
    return segment != nullptr && !segment->IsRemoved() ? segment->FileSize() : AnswerForUnlisted();
}

// The flags are the segment's even when it was given up.
PlayerAnswer CacheManager::Answer(int result, const TSCache* segment) {
    return {.result = result,
            .isComplete = segment != nullptr && segment->IsDownloadFinish(),
            .isRead = segment != nullptr && segment->IsRead()};
}

PlayerAnswer CacheManager::GetTsSizeByName(const SegmentName& name, KeepFresh keepFresh) {
    const Locker lock(m_mutex);
    TSCache* const segment = Find(name);
    const int size = GetPlayerSize(segment);
    if (size > 0) {
        // Remembers the size that the player is being told, so that ReadTsData can refuse to go on
        // with a segment whose size has changed since.
        segment->AnnounceSize();
    }
    // The null check is needed although the size is not negative: AnswerForUnlisted may answer
    // VEXP2P_NOT_YET, which is 0, without any segment. A listed segment of unknown size is kept
    // fresh as well.
    if (size >= 0 && keepFresh == KeepFresh::Yes && segment != nullptr) {
        segment->UpdateLastReadTime();
    }
    return Answer(size, segment);
}

PlayerAnswer CacheManager::ReadTsData(const SegmentName& name, int offset, std::span<char> buffer) {
    const Locker lock(m_mutex);
    TSCache* const segment = Find(name);
    const int size = GetPlayerSize(segment);
    // Past this point the segment is not null, provided that AnswerForUnlisted does not answer a
    // positive number.
    if (size <= 0) {
        return Answer(size, segment);
    }
    if (segment->HasSizeChanged()) {
        return Answer(VEXP2P_ERR_DOWNLOAD, segment);
    }
    if (offset >= size) {
        return Answer(VEXP2P_ERR_RANGE, segment);
    }
    const int length = segment->ReadData(offset, buffer);
    // What counts is that this read touches the end: with a size of 1000, 400 bytes from offset
    // 600 mark the segment as read, whatever was read before. The answer is built afterwards, so
    // it carries the new flag.
    if (offset + length == size) {
        LOG_INFO("read %s %s finish, file size: %d", m_p2pKey.c_str(), name.c_str(), size);
        MarkRead(*segment);
    }
    return Answer(length, segment);
}

// Hands out at most the rest of one segment in a call, and waits for a segment to be complete
// before giving any of it. The position is kept between calls in m_streamSequence and
// m_streamOffset.
int CacheManager::ReadData(std::span<char> buffer) {
    const Locker lock(m_mutex);
    TSCache* const segment = SeekStream();
    if (segment == nullptr) {
        return m_endList ? int{VEXP2P_END_OF_STREAM} : int{VEXP2P_NOT_YET};
    }
    if (!segment->IsDownloadFinish()) {
        return VEXP2P_NOT_YET;
    }
    if (GlobalConfig::FirstBufferTwoTS && m_firstBuffer) {
        const TSCache* const next = FindPlayable(m_streamSequence + 1);
        // The start needs the following playable segment to be complete as well. When there is
        // none, an ended list may start with the one it has, while a live list that goes on has to
        // wait for another.
        if (next != nullptr ? !next->IsDownloadFinish() : !m_endList) {
            return VEXP2P_NOT_YET;
        }
        m_firstBuffer = false;
    }

    const int length = segment->ReadData(m_streamOffset, buffer);
    m_streamOffset += length;
    LOG_INFO("read %s sid: %d, nRead: %d, file size: %d", m_p2pKey.c_str(), segment->Sequence(), length,
             segment->FileSize());
    if (m_streamOffset >= segment->FileSize()) {
        MarkRead(*segment);
        // This may point one past the last sequence. SeekStream then finds nothing until the list
        // grows.
        ++m_streamSequence;
        m_streamOffset = 0;
    }
    return length;
}

// Moves the stream past what has left the list or was given up.
TSCache* CacheManager::SeekStream() {
    TSCache* const segment = FindPlayable(m_streamSequence);
    // The offset belongs to the segment it was reached in, so it is reset when the stream lands on
    // another. When nothing is found the position stays, and a segment added later under that
    // number continues the stream.
    if (segment != nullptr && segment->Sequence() != m_streamSequence) {
        m_streamSequence = segment->Sequence();
        m_streamOffset = 0;
    }
    return segment;
}

TSCache* CacheManager::FindPlayable(int64_t fromSequence) const {
    // A live list can drop segments that the stream has not reached, so the search starts no
    // earlier than its first one. From 5, in a list that begins at 8 with 8 given up, the answer
    // is 9.
    int64_t sequence = std::max<int64_t>(fromSequence, m_lsTSCache.FirstSequence());
    TSCache* segment = m_lsTSCache.Find(sequence);
    while (segment != nullptr && segment->IsRemoved()) {
        segment = m_lsTSCache.Find(++sequence);
    }
    return segment;
}

// The reading position follows whatever was finished last, even an earlier segment. Unlike a seek,
// this releases nothing.
void CacheManager::MarkRead(TSCache& segment) {
    segment.SetRead(true);
    m_readSequence = segment.Sequence();
}

bool CacheManager::IsRead(const SegmentName& name) const {
    const Locker lock(m_mutex);
    const TSCache* const segment = Find(name);
    return segment != nullptr && segment->IsRead();
}

void CacheManager::SetDownloadSequenceID(int sequence, bool playStart) {
    const Locker lock(m_mutex);
    // An unlisted number must not become the reading position, since the figures and the download
    // lists are counted from there.
    if (m_lsTSCache.Find(sequence) == nullptr) {
        return;
    }
    if (playStart) {
        m_playStartSequence = sequence;
    } else if (sequence < std::exchange(m_readSequence, sequence)) {
        // Reached when the new target lies before the old position: a move from 20 to 12 releases
        // from the tail, a move from 12 to 20 does not.
        ReleaseFromTail(false);
    }
}

void CacheManager::SetFirstBuffer() {
    const Locker lock(m_mutex);
    m_firstBuffer = true;
}

void CacheManager::ClearReadFlag() {
    const Locker lock(m_mutex);
    for (const auto& segment : m_lsTSCache) {
        segment->SetRead(false);
    }
    ForgetReadingPosition();
    // Unlike after Clear, ReadData does not wait for a second segment here.
    m_firstBuffer = false;
}

// The play start serves as a fallback until a segment is read to its end or a seek sets
// m_readSequence.
int CacheManager::GetReadingPosition() const {
    return m_readSequence != kNoSequence ? m_readSequence : m_playStartSequence;
}

void CacheManager::ForgetReadingPosition() {
    m_readSequence = kNoSequence;
    m_playStartSequence = kNoSequence;
    m_streamSequence = kNoSequence;
    m_streamOffset = 0;
}

_BlockBitmapInfo CacheManager::GetBitmaps(int firstSequence, int count) const {
    _BlockBitmapInfo info;
    // An unlisted first sequence becomes the end of the list, so the loop does not run and the
    // answer is empty.
    const int first = m_lsTSCache.GetSequenceIndex(firstSequence).value_or(m_lsTSCache.size());
    // The count is compared with a difference rather than added to the first index, because a huge
    // count from a peer would overflow the sum.
    for (int index = first; index < m_lsTSCache.size() && index - first < count; ++index) {
        info.bitmaps.push_back(m_lsTSCache[index].GetSimpleBitmap());
    }
    return info;
}

int CacheManager::ReadPieceData(int sequence, int piece, std::span<char> buffer, uint32_t& check) {
    const Locker lock(m_mutex);
    check = 0;
    TSCache* const segment = m_lsTSCache.Find(sequence);
    // This must come before GetBlockNo: the layout of a segment of unknown size has 0 pieces per
    // block, and GetBlockNo divides by that number. Such a layout has no pieces, so HasPiece turns
    // it away.
    if (segment == nullptr || !segment->Bitmap().Layout().HasPiece(piece)) {
        return 0;
    }
    const BlockLayout& layout = segment->Bitmap().Layout();
    check = GetCheckCode(segment->GetBlockDigest(layout.GetBlockNo(piece)));
    const int length = segment->CopyData(layout.PieceOffset(piece), buffer);
    m_counters.upload += length;
    return length;
}

std::set<std::string> CacheManager::GetFileIDs() const {
    const Locker lock(m_mutex);
    std::set<std::string> fileIds;
    for (const auto& segment : m_lsTSCache) {
        // Segments without a torrent have no file id, and an empty string must not get into the
        // set.
        if (segment->BufferSize() > 0 && !segment->Torrent().name.empty()) {
            fileIds.insert(segment->Torrent().name);
        }
    }
    return fileIds;
}

}  // namespace vexp2p
