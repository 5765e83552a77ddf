#include "Task/Swarm/PieceRequester.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "PeerManager/PeerMessage.h"

namespace vexp2p {
namespace {

using Reason = PeerSlidingWindow::eDelPieceReason;

// The segments that one bitmap request asks about.
constexpr int kBitmapSegments = 10;

constexpr int kNoBlock = -1;

}  // namespace

void PieceRequester::ExchangeBitmap(const CacheFigures& figures) {
    const int first = figures.lastFinishedSequence;
    for (const auto& channel : m_peers.GetConnected()) {
        channel->SendBitmapReq(first, kBitmapSegments);
    }
}

void PieceRequester::CheckP2PTimeoutRequest() {
    for (const auto& channel : m_peers.GetConnected()) {
        channel->DeleteTimeoutRequest();
    }
}

void PieceRequester::UpdateBlockInfo() {
    m_blocks.Assign(m_cache.GetUnfinishBlock(GlobalConfig::MaxPeerChooseTsNum));
}

void PieceRequester::SortBlocksByPeerNum() {
    std::vector<_BlockBitmapInfo> bitmaps;
    for (const auto& channel : m_peers.GetConnected()) {
        bitmaps.push_back(channel->GetBitmaps());
    }
    m_blocks.SortByPeerNum(bitmaps);
}

void PieceRequester::ChooseBlocksWithPeers() {
    m_peers.SortByPeerQuality();
    for (const auto& channel : m_peers.GetConnected()) {
        ChooseBlockWithPeer(*channel);
    }
}

std::optional<PieceSpan> PieceRequester::RobP2PPieces(int sequence) {
    std::optional<PieceSpan> span;
    for (const auto& channel : m_peers.GetConnected()) {
        const auto requests = channel->GetWindow().GetDownloadingRequest(sequence);
        if (requests.empty()) {
            continue;
        }
        channel->GetWindow().DeleteDownloadingRequest(requests, Reason::TakenOver);
        const PieceSpan own{sequence, requests.front().piece, requests.back().piece};
        span = span ? PieceSpan{sequence, std::min(span->first, own.first), std::max(span->last, own.last)} : own;
    }
    return span;
}

std::optional<PieceSpan> PieceRequester::RobP2PFrontPieces(int sequence) {
    std::optional<PieceSpan> span;
    for (const auto& channel : m_peers.GetConnected()) {
        auto requests = channel->GetWindow().GetDownloadingRequest(sequence);
        if (requests.empty()) {
            continue;
        }
        const auto beforeGap = std::ranges::adjacent_find(
            requests, [](int piece, int next) { return next != piece + 1; }, &tagDownloadPieceInfo::piece);
        if (beforeGap != requests.end()) {
            requests.erase(beforeGap + 1, requests.end());
        }
        channel->GetWindow().DeleteDownloadingRequest(requests, Reason::TakenOver);
        span = PieceSpan{sequence, span ? span->first : requests.front().piece, requests.back().piece};
    }
    return span;
}

bool PieceRequester::NoteArrival(int channelId, int sequence, int piece) {
    // Most pieces belong to a block that has been asked for in full; those do not even wake the timer thread.
    const Arrival arrival{channelId, {sequence, m_cache.GetBlockNo(sequence, piece).value_or(kNoBlock)}};
    if (!m_blocks.FindFollowUp(arrival.block)) {
        return false;
    }
    const publiclib::LeafLocker lock(m_mutex);
    if (std::ranges::find(m_arrivals, arrival) != m_arrivals.end()) {
        return false;
    }
    m_arrivals.push_back(arrival);
    return m_arrivals.size() == 1;
}

void PieceRequester::OnPeerPingpong(bool mayRequest) {
    std::vector<Arrival> arrivals;
    {
        const publiclib::LeafLocker lock(m_mutex);
        arrivals.swap(m_arrivals);
    }
    if (mayRequest) {
        for (const Arrival& arrival : arrivals) {
            PingpongRequest(arrival);
        }
    }
}

// The peer's bitmaps are not consulted here.
void PieceRequester::PingpongRequest(const Arrival& arrival) {
    DownloadChannel* channel = m_peers.FindConnected(arrival.channelId);
    const std::optional<size_t> position = m_blocks.FindFollowUp(arrival.block);
    if (channel != nullptr && position) {
        ChooseBlockWithPeer(*channel, *position);
    }
}

void PieceRequester::ChooseBlockWithPeer(DownloadChannel& channel) {
    const _BlockBitmapInfo bitmaps = channel.GetBitmaps();
    for (auto position = m_blocks.FindHeld(bitmaps, 0); position && channel.CanDownload();
         position = m_blocks.FindHeld(bitmaps, *position + 1)) {
        ChooseBlockWithPeer(channel, *position);
    }
}

// One request for each run of consecutive pieces. A window may grow past PeerMaxWindowSize, but a peer answers no
// request with more pieces than that, so a longer run goes in several requests.
void PieceRequester::ChooseBlockWithPeer(DownloadChannel& channel, size_t position) {
    const int most = MaxPiecesPerDataRequest();
    while (const auto run = m_blocks.ShiftContinuousPiece(position, std::min(channel.GetRequestBudget(), most))) {
        channel.SendDataReq(run->sequence, run->first, run->last - run->first + 1);
    }
}

}  // namespace vexp2p
