/*
 * Fetches pieces from one peer and stores them in the cache. The owner says hello or punches, asks
 * for bitmaps, and requests pieces within GetRequestBudget; replies come in through OnMessage,
 * which filters them by sender and hands them to a handler for each command. A requested piece is
 * recorded twice, as PeerRequested in the cache and as an entry in m_window, and both records have
 * to be undone when it times out or the channel goes away. m_mutex guards the channel's times,
 * counters, state and bitmaps, and is released before the listener, the cache or the network is
 * called.
 */
#include "PeerManager/DownloadChannel.h"

#include <limits>
#include <utility>

#include "Config/GlobalConfig.h"
#include "PeerManager/PeerDataDispatcher.h"
#include "Utils/Logger.h"

namespace vexp2p {

using PeerProtocol::Command;
using publiclib::GetInstance;
using publiclib::Locker;
using publiclib::Tick;
using Reason = PeerSlidingWindow::eDelPieceReason;

namespace {

_BlockBitmapInfo ToBitmaps(PeerProtocol::BitmapRsp reply) {
    _BlockBitmapInfo info;
    for (PeerProtocol::ClipBitmapInfo& clip : reply.clips) {
        info.bitmaps.push_back({clip.sequence, clip.fileSize, publiclib::bitset(std::move(clip.words))});
    }
    // Clips win when there are any. The loop above has moved their words out but left the clips
    // themselves in place, so this test still holds.
    if (!reply.clips.empty()) {
        return info;
    }

    int64_t sequence = reply.firstSequence;
    for (const uint32_t word : reply.firstWords) {
        // The sequence is counted in 64 bits and checked before the cast, so a start near the
        // largest int ends the list instead of overflowing. A first sequence of 7 with two words
        // gives entries for 7 and 8, each with file size 0.
        if (sequence > std::numeric_limits<int>::max()) {
            break;
        }
        info.bitmaps.push_back({static_cast<int>(sequence++), 0, publiclib::bitset(std::vector{word})});
    }
    return info;
}

bool HoldsOnePiece(const PeerProtocol::DataRsp& reply) {
    // The length is the peer's own claim. OnPeerDataRecv builds a view of that many bytes, so a
    // claim beyond the data that came would read past the buffer.
    return reply.length >= 1 && reply.length <= kPieceSize && reply.length <= std::ssize(reply.data);
}

}  // namespace

DownloadChannel::DownloadChannel(int64_t ownPeerId, std::string key, tagSeedInfo seed, CacheManager& cache,
                                 PeerListener& listener)
    : PeerChannel(ownPeerId, std::move(key), std::move(seed), 0), m_cache(cache), m_listener(listener) {
    GetInstance<PeerDataDispatcher>()->AddChannel(*this);
}

DownloadChannel::~DownloadChannel() {
    // The channel leaves the dispatcher before its members are destroyed. The window needs no
    // clean-up of its own, but the cache would otherwise keep its pieces marked as requested from
    // a peer that is no longer asked.
    GetInstance<PeerDataDispatcher>()->DelChannel(*this);
    SetMissing(m_window.GetDownloadingRequest(PeerSlidingWindow::kAnySequence));
}

void DownloadChannel::SendHelloReq() {
    {
        const Locker lock(m_mutex);
        // Each hello restarts this clock, so both the punch time-out and the connect time count
        // from the latest one.
        m_helloTime = Tick::GetUpTimeMS();
        // A reply may have come since the owner decided to try again.
        if (!m_connectTime) {
            m_state = State::HelloSent;
        }
    }
    auto hello = Make<PeerProtocol::HelloReq>(m_id);
    hello.key = m_key;
    SendHelloCopies(vorl::Encode(hello), GetAddress(), m_seed.inner);
}

void DownloadChannel::Punch(PunchRelay& relay) {
    {
        const Locker lock(m_mutex);
        ++m_punchTimes;
    }
    SendHelloReq();
    relay.RelayPunchReq(m_id, m_seed.uin, m_seed.punch);
}

void DownloadChannel::OnPunchRelayRsp(int result) {
    const bool accepted = result == 0;
    {
        const Locker lock(m_mutex);
        // Only a channel still waiting after a hello takes this answer. A late or repeated one
        // must not overwrite Connected or Gone, and the listener does not hear of it.
        if (m_state != State::HelloSent) {
            return;
        }
        m_state = accepted ? State::RelayAccepted : State::RelayRefused;
    }
    m_listener.OnPunchRelayRsp(accepted);
}

bool DownloadChannel::IsPunchTimeout() const {
    const Locker lock(m_mutex);
    return Tick::ElapsedMS(m_helloTime) > GlobalConfig::PunchTimeout;
}

int DownloadChannel::GetPunchTimes() const {
    const Locker lock(m_mutex);
    return m_punchTimes;
}

int DownloadChannel::GetConnectTime() const {
    const Locker lock(m_mutex);
    // 0 also stands for no reply yet.
    return m_connectTime.value_or(0);
}

bool DownloadChannel::IsDisconnected() const {
    const Locker lock(m_mutex);
    // The receive and data times start at construction, so a new channel gets the full interval
    // before it counts as disconnected or useless.
    return IsOlderThan(m_lastRecvTime, GlobalConfig::PeerMaxRecvInterval);
}

bool DownloadChannel::IsUseless() const {
    const Locker lock(m_mutex);
    return IsOlderThan(m_lastDataTime, GlobalConfig::PeerMaxRecvDataInterval);
}

void DownloadChannel::SendBitmapReq(int firstSequence, int count) {
    {
        const Locker lock(m_mutex);
        ++m_counters.bitmapReqCount;
    }
    auto request = Make<PeerProtocol::BitmapReq>(m_id);
    request.key = m_key;
    request.firstSequence = firstSequence;
    request.count = count;
    Send(request);
}

_BlockBitmapInfo DownloadChannel::GetBitmaps() const {
    const Locker lock(m_mutex);
    return m_bitmaps;
}

int DownloadChannel::GetRequestBudget() const {
    const int freeSlots = m_window.GetFreeSlots();
    const Locker lock(m_mutex);
    // m_busyTime is never cleared. It simply grows old, and each further busy reply starts the
    // freeze again.
    const bool isFrozen = m_busyTime && Tick::ElapsedMS(*m_busyTime) <= GlobalConfig::PeerFreezingTime;
    // The budget is all or nothing below the minimum: if MinSize() were 4, then 3 free slots would
    // give 0 and 4 would give 4.
    return isFrozen || freeSlots < PeerSlidingWindow::MinSize() ? 0 : freeSlots;
}

// `count` is not compared with GetRequestBudget here, so staying within it is up to the caller.
void DownloadChannel::SendDataReq(int sequence, int firstPiece, int count) {
    // The marks go first: set after the answer, they would hide a block that has just failed its check.
    m_cache.SetPieceState(sequence, firstPiece, count, PieceState::PeerRequested);
    m_window.AddPiece(sequence, firstPiece, count);
    {
        const Locker lock(m_mutex);
        m_counters.dataReqCount += count;
    }
    auto request = Make<PeerProtocol::DataReq>(m_id);
    request.key = m_key;
    request.sequence = sequence;
    request.firstPiece = firstPiece;
    request.count = count;
    Send(request);
}

void DownloadChannel::DeleteTimeoutRequest() {
    // The same list serves both steps, so exactly the pieces taken from the window are marked
    // missing in the cache.
    const auto requests = m_window.GetTimeoutRequest(PeerSlidingWindow::kAnySequence);
    m_window.DeleteDownloadingRequest(requests, Reason::TimedOut);
    SetMissing(requests);
}

ChannelCounters DownloadChannel::TakeCounters() {
    const Locker lock(m_mutex);
    // Reading and resetting happen under one lock, so no count is lost between two reports or
    // reported twice.
    return std::exchange(m_counters, {});
}

bool DownloadChannel::OnMessage(const PeerMessage& message) {
    // Channel ids are easy to guess, so the id alone entitles nobody.
    if (message.Head().peerId != m_seed.uin) {
        if (IsRefusalForUs(message)) {
            OnHelloRsp(false);
        }
        // A message from another sender is dropped but still answered with true. It changes
        // neither m_lastRecvTime nor m_outer, so it cannot keep the channel alive or move its
        // address.
        return true;
    }
    {
        const Locker lock(m_mutex);
        // This comes before the dispatch because OnDataRsp copies m_lastRecvTime as the time of
        // its piece or busy reply.
        m_lastRecvTime = Tick::GetUpTimeMS();
        m_outer = message.From();
    }

    switch (message.Head().command) {
        case Command::HelloRsp:
            OnHelloRsp(message.Body<PeerProtocol::HelloRsp>().result == PeerProtocol::HelloResult::Accepted);
            return true;
        case Command::BitmapRsp:
            OnBitmapRsp(message);
            return true;
        case Command::DataRsp:
            OnDataRsp(message.Body<PeerProtocol::DataRsp>());
            return true;
        case Command::ByeRsp:
            SetState(State::Gone);
            return true;
        default:
            return false;
    }
}

// A peer that is full refuses before any of its tasks is involved, so without its own id, but naming ours.
bool DownloadChannel::IsRefusalForUs(const PeerMessage& message) const {
    if (message.Head().command != Command::HelloRsp || message.Head().peerId != 0) {
        return false;
    }
    const auto reply = message.Body<PeerProtocol::HelloRsp>();
    return reply.result != PeerProtocol::HelloResult::Accepted && reply.requesterId == m_ownPeerId;
}

void DownloadChannel::OnHelloRsp(bool ok) {
    {
        const Locker lock(m_mutex);
        m_state = ok ? State::Connected : State::Gone;
        // A later reply can still change the state, but the listener hears only of the first one,
        // whether it accepted or refused.
        if (m_connectTime) {
            return;
        }
        // With hellos at 1000 and 1500 ms and a reply at 1620 ms, this stores 120.
        m_connectTime = Tick::ElapsedMS(m_helloTime);
    }
    m_listener.OnPeerConnected(m_id, ok);
}

void DownloadChannel::OnBitmapRsp(const PeerMessage& message) {
    {
        const Locker lock(m_mutex);
        // Every bitmap reply counts, even one that is then ignored for its result or key. Data
        // replies differ: they count only after passing the checks.
        ++m_counters.bitmapRspCount;
    }
    auto reply = message.Body<PeerProtocol::BitmapRsp>();
    if (reply.result == PeerProtocol::BitmapResult::Ok && reply.key == m_key) {
        _BlockBitmapInfo bitmaps = ToBitmaps(std::move(reply));
        const Locker lock(m_mutex);
        // The new bitmaps replace the old ones as a whole, so blocks that this reply does not
        // mention are no longer known.
        m_bitmaps = std::move(bitmaps);
    }
}

void DownloadChannel::OnDataRsp(const PeerProtocol::DataRsp& reply) {
    if (reply.result == PeerProtocol::DataResult::Busy) {
        const Locker lock(m_mutex);
        // The requests stay in the window. A busy peer's pieces become missing only through the
        // time-out.
        m_busyTime = m_lastRecvTime;
        return;
    }
    if (reply.result != PeerProtocol::DataResult::Ok || reply.key != m_key || !HoldsOnePiece(reply)) {
        return;
    }
    {
        const Locker lock(m_mutex);
        ++m_counters.dataRspCount;
        m_lastDataTime = m_lastRecvTime;
    }
    // A piece that the cache refuses stays in the window, whose time-out makes it wanted again.
    if (OnPeerDataRecv(reply)) {
        // The piece leaves the window before the listener is called, so an owner that asks for the
        // budget then finds the slot free.
        m_window.DelPiece(reply.sequence, reply.piece, Reason::Received);
        m_listener.OnPeerDataRecv(m_id, reply.sequence, reply.piece);
    }
}

// Also stores a piece whose request has been taken back.
bool DownloadChannel::OnPeerDataRecv(const PeerProtocol::DataRsp& reply) {
    const std::string_view data(reply.data.data(), reply.length);
    // Widening before the multiplication keeps a large piece number from overflowing int.
    const int64_t offset = int64_t{reply.piece} * kPieceSize;
    if (m_cache.WriteData(reply.sequence, reply.fileSize, offset, data, DataSource::Peer) > 0) {
        return true;
    }
    // The write can fail for other reasons too, so only a file size that differs from the cache's
    // own is logged.
    if (const int size = m_cache.GetTsSize(reply.sequence); size != reply.fileSize) {
        LOG_ERROR("keyid: %s, ts(%d) size is wrong !!! p2p return ts size: %d, m3u8 ts size: %d", m_key.c_str(),
                  reply.sequence, reply.fileSize, size);
    }
    return false;
}

void DownloadChannel::SetMissing(std::span<const tagDownloadPieceInfo> requests) {
    std::vector<_TSPieceInfo> pieces;
    pieces.reserve(requests.size());
    for (const tagDownloadPieceInfo& request : requests) {
        pieces.push_back({request.seq, request.piece});
    }
    m_cache.SetPieceState(pieces, PieceState::Missing);
}

}  // namespace vexp2p
