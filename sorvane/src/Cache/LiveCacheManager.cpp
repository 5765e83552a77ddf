/*
 * Keeps the sliding window of a live stream: playlists append segments at the tail, the player's
 * playlist is built from it, and ReleaseMemory deletes from the head. UpdateTsList drives the
 * growth, and its order matters: periods are pruned and matched against the old window, URLs are
 * refreshed, a discontinuity may then hold new content back, and only after that are entries
 * appended. Periods tell apart segments that bear the same number on two sides of a discontinuity.
 * While new content is held back, m_fastDelete makes ReleaseMemory drop segments once read, until
 * a later playlist finds the window empty and takes the new content.
 */
#include "Cache/LiveCacheManager.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "Utils/Logger.h"
#include "sorvane.h"

namespace vexp2p {
namespace {

using publiclib::Locker;

constexpr int kCodeRateSegments = 5;

using Entries = std::span<const M3U8::_ExtInf>;

// What follows the first discontinuous entry, or the one with the number `sequence`; nothing without such an entry.
std::optional<Entries> AfterDiscontinuity(Entries entries, std::optional<int> sequence = std::nullopt) {
    // Without `sequence`, each entry is compared with its own number, so the first discontinuous
    // one matches. The result starts after the match; if that was the last entry, it is an empty
    // span and not nullopt.
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const M3U8::_ExtInf& entry) {
        return entry.discontinuity && entry.sequence == sequence.value_or(entry.sequence);
    });
    return found != entries.end() ? std::optional(Entries(found + 1, entries.end())) : std::nullopt;
}

int LastDiscontinuity(Entries entries) {
    const auto found =
        std::find_if(entries.rbegin(), entries.rend(), [](const auto& entry) { return entry.discontinuity; });
    return found != entries.rend() ? found->sequence : kNoSequence;
}

}  // namespace

int LiveCacheManager::UpdateTsList(const M3U8::M3u8Context& context) {
    const Locker lock(m_mutex);
    // Once set, the end stays set. It is noted before the test for entries, so a playlist that
    // brings nothing but the end mark still counts.
    m_endList = m_endList || context.endList;
    if (context.lsExtInf.empty()) {
        return 0;
    }
    LOG_INFO("nRangeStart: %d, nRangeEnd: %d", context.rangeStart, context.rangeEnd);
    // Has to come before PeriodHeads, which takes the first remaining period for the oldest one in
    // the window.
    ForgetDrainedPeriods();
    const std::vector<PeriodHead> heads = PeriodHeads(context.lsExtInf);
    // Comes before FollowDiscontinuity, so that segments still draining get fresh URLs even when
    // the new entries are held back.
    UpdateTsUrls(context.lsExtInf, heads);
    const std::optional<Entries> entries = FollowDiscontinuity(context);
    if (!entries) {
        return 0;
    }
    if (m_lsTSCache.empty() && context.lsExtInf.back().sequence < m_readSequence) {
        ForgetReadingPosition();  // the source numbers anew, and all of it would pass for played
    }
    m_rangeStart = context.rangeStart;
    UpdateTsTimestamp(context.rangeStart, context.rangeEnd);
    // The pointer difference is the index of the first entry taken. If FollowDiscontinuity cut off
    // three entries, the heads start at index 3 too and stay paired with their entries.
    const int added = AppendNew(*entries, std::span(heads).subspan(entries->data() - context.lsExtInf.data()));
    m_fastDelete = m_fastDelete && added == 0;
    m_targetDuration = context.targetDuration;
    UpdateCodeRate();
    return added;
}

std::optional<Entries> LiveCacheManager::FollowDiscontinuity(const M3U8::M3u8Context& context) {
    // Counts the change from playlists without a discontinuity to one with it, so a mark that
    // stays listed over many playlists counts once.
    if (context.discontinuity && !m_discontinuity) {
        ++m_discontinuityCount;
    }
    m_discontinuity = context.discontinuity;

    // The source goes on listing a discontinuity long after the window has passed it.
    Entries entries = AfterDiscontinuity(context.lsExtInf, m_passedDiscontinuity).value_or(context.lsExtInf);
    // Looks for a further break beyond the one already passed. With 10 passed and 8 to 12 listed,
    // `entries` is 11 and 12; if 12 is marked as well, the new content is what follows 12.
    if (const std::optional<Entries> newContent = AfterDiscontinuity(entries)) {
        if (m_lsTSCache.empty()) {
            // The old content has drained, and the numbers after the break may be lower than the
            // last one read.
            ForgetReadingPosition();
        } else if (!context.endList) {  // the last playlist cannot wait: no other will bring its segments
            m_fastDelete = true;
            // Leaves m_passedDiscontinuity as it was, so that the next playlist meets the same
            // break again and can take it once the window is empty.
            return std::nullopt;
        }
        entries = *newContent;
    }
    // Searches the whole playlist and not `entries`, because a mark already passed must be
    // remembered for as long as it is listed. Once it is gone, kNoSequence matches no real entry
    // and the full list is used.
    m_passedDiscontinuity = LastDiscontinuity(context.lsExtInf);
    return entries;
}

// Entries before the first discontinuity listed belong to the window's period before the one that it begins, or to
// the window's last period when the window has not reached it yet.
std::vector<LiveCacheManager::PeriodHead> LiveCacheManager::PeriodHeads(Entries entries) const {
    // With window periods kFirstPeriod and 10, the entries 8, 9, 10 (marked) and 11 get the heads
    // kFirstPeriod, kFirstPeriod, 10, 10. Were 10 the window's oldest period, 8 and 9 would get
    // kPeriodBeforeWindow and match no segment.
    PeriodHead head = m_periods.empty() ? kFirstPeriod : m_periods.back().head;
    const auto firstBreak = std::ranges::find_if(entries, [](const auto& entry) { return entry.discontinuity; });
    if (firstBreak != entries.end()) {
        const auto known = std::ranges::find(m_periods, PeriodHead{firstBreak->sequence}, &Period::head);
        if (known != m_periods.end()) {
            head = known == m_periods.begin() ? kPeriodBeforeWindow : std::prev(known)->head;
        }
    }
    std::vector<PeriodHead> heads;
    heads.reserve(entries.size());
    for (const M3U8::_ExtInf& entry : entries) {
        head = entry.discontinuity ? PeriodHead{entry.sequence} : head;
        heads.push_back(head);
    }
    return heads;
}

void LiveCacheManager::ForgetDrainedPeriods() {
    // With periods starting at 100, 110 and 120 and the window at 112, the search stops at 120 and
    // only the period at 100 goes. In an empty window the search runs to the end, which keeps the
    // last period for PeriodHeads to continue from.
    const std::optional<int> first = m_lsTSCache.empty() ? std::nullopt : std::optional(m_lsTSCache.FirstSequence());
    const auto firstHeld = std::ranges::find_if(
        m_periods, [first](const Period& period) { return first && period.firstSequence > *first; });
    m_periods.erase(m_periods.begin(), firstHeld == m_periods.begin() ? firstHeld : std::prev(firstHeld));
}

LiveCacheManager::PeriodHead LiveCacheManager::PeriodOf(int sequence) const {
    // Relies on m_periods ascending by firstSequence, as AppendNew keeps it. With starts at 110
    // and 120, number 119 belongs to the first and 120 to the second.
    const auto after = std::ranges::upper_bound(m_periods, sequence, {}, &Period::firstSequence);
    return after == m_periods.begin() ? kPeriodBeforeWindow : std::prev(after)->head;
}

// The playlist may come from another server, and the one that listed a segment first may be dead. A source that
// numbers anew at a discontinuity gives the segments that follow it the numbers of older ones, so an entry counts
// only for a segment of its own period.
void LiveCacheManager::UpdateTsUrls(Entries entries, const std::vector<PeriodHead>& heads) {
    for (size_t i = 0; i < entries.size(); ++i) {
        // The test for kPeriodBeforeWindow is needed because PeriodOf answers the same value for
        // numbers before the first period, and two unknown periods must not pass for equal.
        if (TSCache* const segment = m_lsTSCache.Find(entries[i].sequence);
            segment != nullptr && !segment->IsDownloadFinish() && heads[i] != kPeriodBeforeWindow &&
            PeriodOf(segment->Sequence()) == heads[i]) {
            segment->SetUrl(entries[i].url);
        }
    }
}

void LiveCacheManager::UpdateTsTimestamp(int start, int end) {
    for (const auto& segment : m_lsTSCache) {
        // Without a range in the playlist both bounds are -1, which matches no real sequence
        // number.
        if (segment->Sequence() >= start && segment->Sequence() <= end) {
            segment->UpdateLastReadTime();
        }
    }
}

int LiveCacheManager::AppendNew(Entries entries, std::span<const PeriodHead> heads) {
    // Places already empty count towards the limit too, so many small gaps can restart the window
    // as one large gap does. The sum is 64-bit because a single jump may be close to INT_MAX.
    int64_t placeholders =
        std::count_if(m_lsTSCache.begin(), m_lsTSCache.end(), [](const auto& segment) { return segment->IsRemoved(); });
    int added = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const M3U8::_ExtInf& entry = entries[i];
        // On an empty list LastSequence is -1, so any real number passes. A marked entry is not
        // appended itself, but its number is the head of those that follow.
        if (entry.discontinuity || entry.sequence <= m_lsTSCache.LastSequence()) {
            continue;
        }
        // After 100, entry 105 leaves 4 missing and gets placeholders 101 to 104. Entry 500 would
        // need 399, more than kMaxPlaceholders, so the window is cleared and starts again at 500.
        const int missing = m_lsTSCache.empty() ? 0 : entry.sequence - m_lsTSCache.LastSequence() - 1;
        placeholders += missing;
        if (missing > 0 && placeholders > kMaxPlaceholders) {
            m_lsTSCache.Clear();
            placeholders = 0;
        }
        if (m_lsTSCache.empty()) {
            // The period kept from a drained window has served its purpose, as `heads` is already
            // computed. Left in place, it could break the ascending order after the numbers start
            // anew.
            m_periods.clear();
        }
        // A period starts at its first appended segment, not at the marked entry: a break at 10
        // followed by 11 is stored as {11, 10}.
        if (m_periods.empty() || m_periods.back().head != heads[i]) {
            m_periods.push_back({entry.sequence, heads[i]});
        }
        // Keeps the numbers consecutive, which SegmentList needs to find a segment by subtraction.
        while (!m_lsTSCache.empty() && m_lsTSCache.LastSequence() + 1 < entry.sequence) {
            m_lsTSCache.PushBack(std::make_unique<TSCacheLive>(m_lsTSCache.LastSequence() + 1));
            LOG_INFO("add empty task, sequence: %d", m_lsTSCache.LastSequence());
        }
        m_lsTSCache.PushBack(std::make_unique<TSCacheLive>(m_p2pKey, entry));
        LOG_INFO("sequence: %d, fileSize: %d, duration: %.3f", entry.sequence, entry.size, entry.duration);
        ++added;
    }
    return added;
}

void LiveCacheManager::UpdateCodeRate() {
    int64_t bytes = 0;
    float seconds = 0;
    // Takes the newest segments: indices 7 to 11 of 12, or the whole window when it holds fewer
    // than five.
    for (int index = std::max(m_lsTSCache.size() - kCodeRateSegments, 0); index < m_lsTSCache.size(); ++index) {
        bytes += m_lsTSCache[index].FileSize();
        seconds += m_lsTSCache[index].Duration();
    }
    SetCodeRate(bytes, seconds);
}

int LiveCacheManager::GetM3U8(std::span<char> buffer) const {
    const Locker lock(m_mutex);
    const M3U8::M3u8Context window = GetPlayerWindow();
    // An empty window after the end of the list still yields a playlist, which carries the end
    // mark; before that the player is told to come back.
    if (window.lsExtInf.empty() && !window.endList) {
        if (!m_lsTSCache.empty()) {
            LOG_INFO("get m3u8 return 0");
        }
        return VEXP2P_NOT_YET;
    }
    const std::string text = M3U8::BuildM3U8(window);
    const int length = CopyPlaylist(text, buffer);
    if (length < 0) {
        LOG_ERROR("get m3u8 return -2, not enough space !!!");
    } else {
        LOG_INFO("get m3u8 return m3u8: %s", text.c_str());
    }
    return length;
}

M3U8::M3u8Context LiveCacheManager::GetPlayerWindow() const {
    M3U8::M3u8Context window;
    window.targetDuration = m_targetDuration;
    // A configured count of 0 or less still lets one segment through.
    const int count = std::max(GlobalConfig::MaxM3u8TsNum.load(), 1);
    const TSCache* segment = FindPlayable(m_readSequence);
    if (segment != nullptr) {
        window.mediaSequence = segment->Sequence();
    }
    while (segment != nullptr && std::ssize(window.lsExtInf) < count) {
        M3U8::_ExtInf& entry = window.lsExtInf.emplace_back();
        entry.uri = segment->LocalName();
        entry.sequence = segment->Sequence();
        entry.duration = segment->Duration();
        // The sum is 64-bit because the sequence may be INT_MAX. Where two neighbours are not
        // consecutive, BuildM3U8 marks a discontinuity between them.
        segment = FindPlayable(int64_t{entry.sequence} + 1);
    }
    // The end is told only when nothing playable lies beyond this window. With a count of 3 and
    // four playable segments, the mark waits for a later call.
    window.endList = m_endList && segment == nullptr;
    return window;
}

_BlockBitmapInfo LiveCacheManager::GetClipBitmapInfo(int /*firstSequence*/, int /*count*/) const {
    const Locker lock(m_mutex);
    return GetBitmaps(m_lsTSCache.FirstSequence(), GlobalConfig::MaxTsCount);
}

// Every head that the rules let go goes in the same pass: were it one a tick, a source whose segments come faster
// than the ticks would grow the window without end.
void LiveCacheManager::ReleaseMemory(bool /*force*/) {
    const Locker lock(m_mutex);
    while (!m_lsTSCache.empty()) {
        const TSCache& head = m_lsTSCache[0];
        if (head.IsRemoved()) {
            LOG_INFO("delete empty ts %d", head.Sequence());
        } else if (m_fastDelete && head.IsRead()) {
            LOG_INFO("fast delete mode, delete ts %d", head.Sequence());
        } else {
            // With m_rangeStart at 50, head 47 goes once it has been unread for longer than
            // MaxTsUnreadTime, while head 50 stays however old it is, unless it is removed or read
            // in fast delete mode. Without a range, age alone decides.
            const bool isCurrent = m_rangeStart >= 0 && head.Sequence() >= m_rangeStart;
            if (isCurrent || head.UnreadTimeMS() <= GlobalConfig::MaxTsUnreadTime) {
                // Stops at the first head that must stay, even if later segments could go, since a
                // hole would break the consecutive numbering.
                return;
            }
            LOG_INFO("delete ts %d", head.Sequence());
        }
        m_lsTSCache.PopFront();
    }
}

}  // namespace vexp2p
