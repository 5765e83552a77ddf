/*
 * Sends requests to a viewer over UDP at a fixed interval and spends the rest of each interval
 * collecting the replies. Run does both on one thread; Take sorts the datagrams by command and
 * stores the results under m_mutex, where the getters read them. Without a given sequence, the
 * oldest segment in the latest list reply decides which piece a later request names.
 */
#include "tests/harness/Stranger.h"

#include <algorithm>

namespace harness {
namespace {

using namespace PeerProtocol;
using Clock = std::chrono::steady_clock;

constexpr int64_t kPeerId = 987654321;
constexpr int kListLength = 32;

}  // namespace

Stranger::Stranger(Options options) : m_options(std::move(options)), m_thread([this] { Run(); }) {}

Stranger::~Stranger() {
    // Run reads the flag once a round, so the join can take about as long as m_options.interval.
    m_stopping = true;
    m_thread.join();
}

std::vector<DataRsp> Stranger::Pieces() const {
    const std::lock_guard lock(m_mutex);
    return m_pieces;
}

int Stranger::LongestList() const {
    const std::lock_guard lock(m_mutex);
    return m_longestList;
}

template <class T>
void Stranger::Say(T record) const {
    // The command comes from the record's type, so the head cannot disagree with the body.
    record.head = {
        .command = T::kCommand, .version = "stranger", .channelId = 1, .peerId = kPeerId, .key = m_options.key};
    record.key = m_options.key;
    m_socket.Send(vorl::Encode(record), {support::kLoopback, m_options.viewerPort});
}

void Stranger::Run() {
    while (!m_stopping) {
        const Clock::time_point due = Clock::now() + m_options.interval;
        if (!m_options.sequence) {
            Say(BitmapReq{.firstSequence = 0, .count = kListLength});
        }
        // Empty until a first list has been received, and until then no piece is asked for.
        const std::optional<int> sequence = m_options.sequence ? m_options.sequence : OldestListed();
        if (m_options.asksForPieces && sequence) {
            Say(DataReq{.sequence = *sequence, .firstPiece = 0, .count = 1});
        }
        // The time left is computed anew after each datagram, so replies do not lengthen the
        // round. Rounding up turns a rest of 0.4 ms into 1 ms; rounding down would give timeouts
        // of zero and a busy loop.
        for (auto left = due - Clock::now(); left > Clock::duration::zero(); left = due - Clock::now()) {
            if (const auto datagram = m_socket.Receive(std::chrono::ceil<std::chrono::milliseconds>(left))) {
                Take(datagram->bytes);
            }
        }
    }
}

std::optional<int> Stranger::OldestListed() const {
    const std::lock_guard lock(m_mutex);
    return m_oldestListed;
}

void Stranger::Take(std::string_view datagram) {
    const std::optional<PacketHead> head = PeekHead(datagram);
    if (!head) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (head->command == Command::DataRsp) {
        if (const auto reply = vorl::Decode<DataRsp>(datagram); reply && reply->result == DataResult::Ok) {
            m_pieces.push_back(*reply);
        }
    } else if (head->command == Command::BitmapRsp) {
        if (const auto reply = vorl::Decode<BitmapRsp>(datagram); reply && reply->result == BitmapResult::Ok) {
            // Each reply replaces the oldest segment, as a live list moves on, while the longest
            // list only grows.
            m_oldestListed = reply->firstSequence;
            m_longestList = std::max(m_longestList, reply->count);
        }
    }
}

}  // namespace harness
