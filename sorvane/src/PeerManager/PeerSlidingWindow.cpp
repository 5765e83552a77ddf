#include "PeerManager/PeerSlidingWindow.h"

#include <algorithm>

#include "Config/GlobalConfig.h"
#include "publiclib/Numbers.h"
#include "publiclib/Tick.h"

namespace vexp2p {

using publiclib::Saturate;
using publiclib::Tick;

int PeerSlidingWindow::MinSize() {
    return std::max(GlobalConfig::PeerMinWindowSize.load(), 1);
}

void PeerSlidingWindow::AddPiece(int seq, int firstPiece, int count) {
    const int timeoutMs = GlobalConfig::PeerDefaultRecvTimeout;
    const uint64_t now = Tick::GetUpTimeMS();
    const publiclib::Locker lock(m_mutex);
    for (int i = 0; i < count; ++i) {
        const int piece = firstPiece + i;
        m_requests.try_emplace(m_requests.end(), Key{seq, piece}, tagDownloadPieceInfo{seq, piece, timeoutMs, now});
    }
}

void PeerSlidingWindow::DelPiece(int seq, int piece, eDelPieceReason reason) {
    const publiclib::Locker lock(m_mutex);
    const auto request = m_requests.find({seq, piece});
    if (request == m_requests.end()) {
        return;
    }
    CalcQosAndRtt(reason, Tick::ElapsedMS(request->second.requestTime));
    if (reason == eDelPieceReason::Received) {
        IncreaseWindowSize();
    } else if (reason == eDelPieceReason::TimedOut) {
        DecreaseWindowSize();
        m_hasTimedOut = true;
    }
    m_requests.erase(request);
}

void PeerSlidingWindow::DeleteDownloadingRequest(std::span<const tagDownloadPieceInfo> requests,
                                                 eDelPieceReason reason) {
    for (const tagDownloadPieceInfo& request : requests) {
        DelPiece(request.seq, request.piece, reason);
    }
}

std::vector<tagDownloadPieceInfo> PeerSlidingWindow::GetDownloadingRequest(int seq) const {
    std::vector<tagDownloadPieceInfo> requests;
    const publiclib::Locker lock(m_mutex);
    for (auto it = m_requests.lower_bound({seq, 0}); it != m_requests.end(); ++it) {
        if (seq >= 0 && it->second.seq != seq) {
            break;
        }
        requests.push_back(it->second);
    }
    return requests;
}

std::vector<tagDownloadPieceInfo> PeerSlidingWindow::GetTimeoutRequest(int seq) const {
    std::vector<tagDownloadPieceInfo> requests = GetDownloadingRequest(seq);
    std::erase_if(requests, [](const tagDownloadPieceInfo& request) {
        return Tick::ElapsedMS(request.requestTime) <= request.timeoutMs;
    });
    return requests;
}

int PeerSlidingWindow::GetSize() const {
    const publiclib::Locker lock(m_mutex);
    return Saturate(m_size);
}

int PeerSlidingWindow::GetFreeSlots() const {
    const publiclib::Locker lock(m_mutex);
    return Saturate(m_size - static_cast<int64_t>(m_requests.size()));
}

PeerSlidingWindow::Quality PeerSlidingWindow::GetQuality() const {
    const publiclib::Locker lock(m_mutex);
    return m_quality;
}

void PeerSlidingWindow::CalcQosAndRtt(eDelPieceReason reason, int elapsedMs) {
    ++(reason == eDelPieceReason::Received ? m_received : m_failed);
    m_rttSum += elapsedMs;
    if (m_received > 0) {
        m_quality.rtt = Saturate(m_rttSum / m_received);
        m_quality.qos =
            static_cast<int>(static_cast<float>(m_received) * kBestQos / static_cast<float>(m_received + m_failed));
    }
}

// One step for each piece, except above the maximum after a time-out: there it takes a whole window of pieces.
void PeerSlidingWindow::IncreaseWindowSize() {
    const int64_t max = GlobalConfig::PeerMaxWindowSize;
    if (!m_hasTimedOut || m_size < max) {
        ++m_size;
    } else if (m_size == max) {
        m_growth = -m_size;
        ++m_size;
    } else if (++m_growth == 0) {
        ++m_size;
        m_growth = -m_size;
    }
}

// A window that is fully used does not shrink.
void PeerSlidingWindow::DecreaseWindowSize() {
    if (m_size > static_cast<int64_t>(m_requests.size()) && m_size > MinSize()) {
        --m_size;
    }
}

}  // namespace vexp2p
