#include "PeerManager/UploadChannel.h"

#include <algorithm>
#include <span>
#include <utility>

#include "Config/GlobalConfig.h"
#include "PeerManager/UploadSlots.h"
#include "publiclib/UdpService.h"

namespace vexp2p {

using PeerProtocol::Command;
using PeerProtocol::DataResult;
using publiclib::GetInstance;
using publiclib::Tick;
using publiclib::UdpService;

namespace {

// A segment takes at least 8 bytes of a bitmap reply, so no datagram holds more than this many.
constexpr int kMaxBitmaps = UdpService::kMaxDatagram / 8;

tagSeedInfo SenderOf(const PeerMessage& request) {
    tagSeedInfo seed;
    seed.platform = static_cast<uint16_t>(request.Head().platform);
    seed.outer = request.From();
    seed.uin = request.Head().peerId;
    seed.version = request.Head().version;
    return seed;
}

std::string EncodeBitmaps(PeerProtocol::BitmapRsp reply, std::span<const _TSSimpleBitmap> bitmaps) {
    reply.result = bitmaps.empty() ? PeerProtocol::BitmapResult::NothingToList : PeerProtocol::BitmapResult::Ok;
    reply.firstSequence = bitmaps.empty() ? kNoSequence : bitmaps.front().sequence;
    reply.count = static_cast<int>(bitmaps.size());
    for (const _TSSimpleBitmap& bitmap : bitmaps) {
        const std::vector<uint32_t>& words = bitmap.blocks.words();
        reply.firstWords.push_back(words.empty() ? 0 : words.front());
        reply.clips.push_back({bitmap.sequence, bitmap.fileSize, words});
    }
    return vorl::Encode(reply);
}

// Leaves segments out at the end until a receiver can read the whole reply.
std::string EncodeBitmapsToFit(const PeerProtocol::BitmapRsp& reply, std::span<const _TSSimpleBitmap> bitmaps) {
    std::string datagram = EncodeBitmaps(reply, bitmaps);
    while (datagram.size() > UdpService::kMaxDatagram && !bitmaps.empty()) {
        bitmaps = bitmaps.first(bitmaps.size() * UdpService::kMaxDatagram / datagram.size());
        datagram = EncodeBitmaps(reply, bitmaps);
    }
    return datagram;
}

}  // namespace

std::unique_ptr<UploadChannel> UploadChannel::Create(int64_t ownPeerId, const std::string& key,
                                                     const PeerMessage& request, CacheManager& cache,
                                                     RemainTime remainTime) {
    if (!GetInstance<UploadSlots>()->Acquire(key, request.Head().peerId)) {
        return nullptr;
    }
    return std::unique_ptr<UploadChannel>(new UploadChannel(ownPeerId, key, request, cache, std::move(remainTime)));
}

UploadChannel::UploadChannel(int64_t ownPeerId, const std::string& key, const PeerMessage& request, CacheManager& cache,
                             RemainTime remainTime)
    : PeerChannel(ownPeerId, key, SenderOf(request), request.Head().channelId),
      m_cache(cache),
      m_remainTime(std::move(remainTime)) {}

UploadChannel::~UploadChannel() {
    GetInstance<UploadSlots>()->Release(m_key, GetPeerID());
}

bool UploadChannel::IsSpent() const {
    return GetState() == State::Gone || IsOlderThan(m_lastSendTime, GlobalConfig::PeerMaxSendDataInterval);
}

bool UploadChannel::OnMessage(const PeerMessage& message) {
    switch (message.Head().command) {
        case Command::HelloReq:
            OnHelloReq(message);
            return true;
        case Command::BitmapReq:
            OnBitmapReq(message);
            return true;
        case Command::DataReq:
            OnDataReq(message);
            return true;
        case Command::ByeReq:
            OnByeBye(message);
            return true;
        default:
            return false;
    }
}

// Turns the channel to the sender of a request, unless that names another peer or resource. Anybody can claim a peer
// id, so each request sets all that an earlier one could have changed: an impostor disturbs nothing for long.
bool UploadChannel::Follow(const PeerMessage& request, const std::string& key) {
    if (request.Head().peerId != GetPeerID() || key != m_key) {
        return false;
    }
    const publiclib::Locker lock(m_mutex);
    m_outer = request.From();
    m_remoteChannelId = request.Head().channelId;
    m_state = State::Connected;
    return true;
}

void UploadChannel::OnHelloReq(const PeerMessage& message) {
    if (Follow(message, message.Head().key)) {
        auto reply = Make<PeerProtocol::HelloRsp>(m_remoteChannelId);
        reply.key = m_key;
        Send(reply);
    }
}

void UploadChannel::OnBitmapReq(const PeerMessage& message) {
    const auto request = message.Body<PeerProtocol::BitmapReq>();
    if (!Follow(message, request.key)) {
        return;
    }
    const auto info = m_cache.GetClipBitmapInfo(request.firstSequence, std::min(request.count, kMaxBitmaps));
    auto reply = Make<PeerProtocol::BitmapRsp>(m_remoteChannelId);
    reply.key = m_key;
    SendWhole(EncodeBitmapsToFit(reply, info.bitmaps), message.From());
}

void UploadChannel::OnDataReq(const PeerMessage& message) {
    const auto request = message.Body<PeerProtocol::DataReq>();
    if (!Follow(message, request.key)) {
        SendFailure(message, DataResult::Mismatch);
    } else if (m_remainTime() <= GlobalConfig::PeerBusyTime) {
        SendFailure(message, DataResult::Busy);
    } else {
        SendPieces(message, request);
    }
}

// A peer that stops serving us says bye as well, under another channel id; that does not end its download from us.
void UploadChannel::OnByeBye(const PeerMessage& message) {
    const PeerProtocol::PacketHead& head = message.Head();
    if (head.peerId == GetPeerID() && head.channelId == m_remoteChannelId && message.From() == GetAddress()) {
        SetState(State::Gone);
    }
}

// No requester's window holds more than PeerMaxWindowSize pieces, and the request's source address may be forged: a
// larger count would only aim a whole segment at someone. The first piece that cannot be read ends the answer too.
void UploadChannel::SendPieces(const PeerMessage& message, const PeerProtocol::DataReq& request) {
    auto reply = Make<PeerProtocol::DataRsp>(m_remoteChannelId);
    reply.key = m_key;
    reply.sequence = request.sequence;
    reply.piece = request.firstPiece;
    reply.fileSize = m_cache.GetTsSize(request.sequence);

    const int most = MaxPiecesPerDataRequest();
    for (int left = std::min(request.count, most); left > 0; --left, ++reply.piece) {
        reply.data.resize(kPieceSize);
        reply.length = m_cache.ReadPieceData(reply.sequence, reply.piece, reply.data, reply.checkWord);
        if (reply.length < 1) {
            SendFailure(message, DataResult::Unreadable, reply.sequence, reply.piece);
            return;
        }
        reply.data.resize(reply.length);
        SendWhole(vorl::Encode(reply), message.From());
    }
    if (request.count > 0) {
        m_lastSendTime = Tick::GetUpTimeMS();
    }
}

void UploadChannel::SendFailure(const PeerMessage& request, DataResult result, int sequence, int piece) {
    m_lastSendTime = Tick::GetUpTimeMS();
    auto reply = Make<PeerProtocol::DataRsp>(request.Head().channelId);
    reply.result = result;
    reply.key = m_key;
    reply.sequence = sequence;
    reply.piece = piece;
    reply.data = {0};
    SendWhole(vorl::Encode(reply), request.From());
}

}  // namespace vexp2p
