// Nothing that reaches a viewer from outside turns it into a flood aimed at others: not what a tracker says, nor what
// is said in a tracker's name, nor a request whose source address is forged.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "Global/Types.h"
#include "protocol/PeerProtocol.h"
#include "protocol/TrackerProtocol.h"
#include "protocol/VideoPacket.h"
#include "publiclib/Text.h"
#include "tests/e2e/Trade.h"

namespace harness {
namespace {

using namespace std::chrono_literals;
using publiclib::Endpoint;
using support::WaitUntil;
using testbed::JoinSettings;
using testbed::Setting;
using videocomm::Command;

// What the sink heard of the viewer.
struct Heard {
    int datagrams = 0;
    int addresses = 0;
};

// Every datagram sent to one port of any loopback address, with the address that it went to.
class Sink {
public:
    Sink() : m_socket(socket(AF_INET, SOCK_DGRAM, 0)) {
        const int on = 1;
        const timeval wait{.tv_sec = 0, .tv_usec = 100'000};
        sockaddr_in any{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_ANY)}, .sin_zero = {}};
        if (setsockopt(m_socket.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
            setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
            bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            throw std::runtime_error("no sink");
        }
        m_thread = std::thread([this] { Run(); });
    }

    ~Sink() {
        m_stopping = true;
        m_thread.join();
    }

    uint16_t Port() const { return publiclib::GetLocalEndpoint(m_socket).port; }

    // Nothing until the first datagram has come; then what came within `span` of it.
    std::optional<Heard> WithinOfFirst(std::chrono::milliseconds span) const {
        const std::lock_guard lock(m_mutex);
        if (m_arrivals.empty()) {
            return std::nullopt;
        }
        Heard heard;
        std::set<uint32_t> addresses;
        for (const auto& [at, address] : m_arrivals) {
            if (at - m_arrivals.front().first <= span) {
                ++heard.datagrams;
                addresses.insert(address);
            }
        }
        heard.addresses = static_cast<int>(addresses.size());
        return heard;
    }

private:
    void Run() {
        while (!m_stopping) {
            char bytes[4096];
            char control[CMSG_SPACE(sizeof(in_pktinfo))];
            iovec part{bytes, sizeof bytes};
            msghdr message{.msg_iov = &part, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
            if (recvmsg(m_socket.Get(), &message, 0) < 0) {
                continue;
            }
            for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
                if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(item), sizeof info);
                    const std::lock_guard lock(m_mutex);
                    m_arrivals.emplace_back(std::chrono::steady_clock::now(), ntohl(info.ipi_addr.s_addr));
                }
            }
        }
    }

    const publiclib::Descriptor m_socket;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_mutex;  // guards the member below
    std::vector<std::pair<std::chrono::steady_clock::time_point, uint32_t>> m_arrivals;
    std::thread m_thread;
};

// A tracker at one port for every command. It gives each engine the same user number and answers each seed query with
// kReplies datagrams of kSeedsPerReply seeds, all at the sink's port of loopback addresses of their own.
class LavishTracker {
public:
    static constexpr int64_t kUin = 4242;
    static constexpr int kReplies = 67;
    static constexpr int kSeedsPerReply = 150;

    explicit LavishTracker(uint16_t seedPort) : m_seedPort(seedPort), m_thread([this] { Run(); }) {}

    ~LavishTracker() {
        m_stopping = true;
        m_thread.join();
    }

    std::string Settings() const {
        const uint16_t port = m_socket.Address().port;
        return JoinSettings({testbed::HostSetting("PeerServerHost", support::kLoopback),
                             Setting("PeerServerLoginPort", port), Setting("PeerServerHeartbeatPort", port),
                             Setting("PeerServerReportPort", port), Setting("PeerServerQuerySeedPort", port),
                             Setting("PeerServerLogoutPort", port)});
    }

    // From the tracker's own address.
    void Say(std::string_view bytes, Endpoint to) const { m_socket.Send(bytes, to); }
    int CountLogins() const { return m_logins; }

    static std::string Frame(Command command, const auto& body) {
        return videocomm::BuildFrame({.command = command}, body).value();
    }

    static std::string LoginOK(int64_t uin, Endpoint outer) {
        return Frame(Command::TrackerLogin, p2p_server::LoginResponse{.uin = uin, .key = "key", .outer = outer});
    }

private:
    void Run() {
        while (!m_stopping) {
            const auto datagram = m_socket.Receive(100ms);
            const auto request = datagram ? videocomm::ParseFrame(datagram->bytes) : std::nullopt;
            if (!request) {
                continue;
            }
            switch (request->basic.command) {
                case Command::TrackerLogin:
                    ++m_logins;
                    Say(LoginOK(kUin, datagram->from), datagram->from);
                    break;
                case Command::TrackerHeartBeat:
                    Say(Frame(Command::TrackerHeartBeat, p2p_server::HeartBeatResponse{}), datagram->from);
                    break;
                case Command::TrackerReport:
                    Say(Frame(Command::TrackerReport, p2p_server::ReportResourceResponse{}), datagram->from);
                    break;
                case Command::TrackerQuerySeed:
                    if (const auto query = vorl::Decode<p2p_server::QrySeedRequest>(request->body)) {
                        NameSeeds(query->fileId, datagram->from);
                    }
                    break;
                default:
                    break;
            }
        }
    }

    void NameSeeds(const std::string& fileId, Endpoint to) const {
        for (int reply = 0; reply < kReplies; ++reply) {
            p2p_server::QrySeedResponse response{.fileId = fileId};
            for (int i = 0; i < kSeedsPerReply; ++i) {
                const int n = reply * kSeedsPerReply + i;
                const Endpoint outer{(127U << 24) + (1U << 16) + static_cast<uint32_t>(n), m_seedPort};
                response.list.seeds.push_back({.outer = outer, .uin = 1'000'000 + n});
            }
            Say(Frame(Command::TrackerQuerySeed, response), to);
        }
    }

    const uint16_t m_seedPort;
    const support::UdpPeer m_socket;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_logins = 0;
    std::thread m_thread;
};

// nginx as the report collector.
class Collector {
public:
    std::string Settings() const {
        return publiclib::Format(R"("pindrel_boss_cgi":"%s")", m_nginx.Url("/kvcollect").c_str());
    }

    // The quality reports of the tracker client.
    int CountTrackerReports() const {
        int count = 0;
        for (const Nginx::Request& request : m_nginx.Requests("BossId=3646")) {
            const bool isTracker = request.target.find("svrType=1&") != std::string::npos ||
                                   request.target.find("svrType=2&") != std::string::npos;
            count += isTracker ? 1 : 0;
        }
        return count;
    }

private:
    const Nginx m_nginx{"/nonexistent", {.server = "return 200 ok;"}};
};

TEST(PeersFlood, ATrackerOrItsImpostorCanMakeAViewerCallOnlyAFewAddresses) {
    constexpr auto kSpan = 10s;
    constexpr int kGarbage = 19'000;
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), {.seconds = 20});
    const Nginx cdn(root.Path());
    Swarm swarm;
    swarm.Publish(clip);
    const Sink sink;
    const LavishTracker tracker(sink.Port());
    const Collector collector;
    const support::UdpPeer rogue;

    CheckedViewer viewer(swarm.ViewerSettings(JoinSettings({tracker.Settings(), collector.Settings()})));
    const Viewer::Task task = viewer.Play(cdn.Url("/index.m3u8"));
    ASSERT_TRUE(WaitUntil([&] { return viewer.GetPresence().uin == LavishTracker::kUin; })) << viewer.Log();
    const PacedPlayer player(task.playUrl, {.speed = 4});

    // In the tracker's name, while the viewer is logged in.
    const Endpoint engine{support::kLoopback, viewer.GetPresence().local.port};
    tracker.Say(LavishTracker::LoginOK(666, engine), engine);
    const bool isTaken = WaitUntil([&] { return viewer.GetPresence().uin != LavishTracker::kUin; }, 2s);
    std::cout << "a forged login reply " << (isTaken ? "changed" : "left") << " the user number\n";
    EXPECT_FALSE(isTaken);
    tracker.Say(
        LavishTracker::Frame(Command::TrackerLogin, p2p_server::LoginResponse{.result = p2p_server::Result::Redirect,
                                                                              .redirect = {{{rogue.Address()}}, {}}}),
        engine);
    for (int i = 0; i < kGarbage; ++i) {
        tracker.Say(support::RandomBytes(40 + i % 100, i), engine);
        if (i % 200 == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    ASSERT_TRUE(WaitUntil([&] { return sink.WithinOfFirst(kSpan).has_value(); })) << viewer.Log();
    std::this_thread::sleep_for(kSpan);
    const Heard heard = sink.WithinOfFirst(kSpan).value();
    std::cout << "in " << kSpan.count() << " s the viewer sent " << heard.datagrams << " datagrams to "
              << heard.addresses << " of the " << LavishTracker::kReplies * LavishTracker::kSeedsPerReply
              << " addresses named\n";
    EXPECT_LE(heard.addresses, 100);

    ASSERT_TRUE(player.WaitForEnd()) << viewer.Log();
    EXPECT_THAT(player.GetProgress().failures, testing::IsEmpty());
    EXPECT_TRUE(player.GetProgress().Bytes() == clip.segments);

    const Viewer::Presence presence = viewer.GetPresence();
    const int reports = collector.CountTrackerReports();
    std::cout << "after the forged replies: user number " << presence.uin << ", logins " << tracker.CountLogins()
              << ", at the rogue tracker " << (rogue.Receive(0ms) ? "some" : "none") << "; after " << kGarbage
              << " garbage datagrams: " << reports << " tracker reports\n";
    EXPECT_EQ(presence.uin, LavishTracker::kUin);
    EXPECT_EQ(tracker.CountLogins(), 1);
    EXPECT_FALSE(rogue.Receive(0ms));
    EXPECT_LE(reports, 5);
}

// The victim's own socket stands in for an attacker that forges its address: the viewer cannot tell them apart.
TEST(PeersFlood, ARequestWithAForgedSourceGetsAtMostAWindowOfPieces) {
    constexpr int kRequests = 4;
    const support::TempDir root;
    const Clip clip = MakeClip(root.Path(), {.seconds = 40, .segmentSeconds = 4, .kbitPerSecond = 2000});
    const Nginx cdn(root.Path());
    Swarm swarm;
    swarm.Publish(clip);
    CheckedViewer viewer(swarm.ViewerSettings(Setting("MaxUploadChannelNum", 1)));
    const Viewer::Task task = swarm.Seed(viewer, cdn.Url("/index.m3u8"), clip);
    const Endpoint engine{support::kLoopback, viewer.GetPresence().local.port};

    const support::UdpPeer victim;
    size_t sent = 0;
    const auto say = [&](auto record, int64_t peerId) {
        record.head = {.command = decltype(record)::kCommand,
                       .version = "v",
                       .channelId = 9,
                       .peerId = peerId,
                       .key = "clip.hd.hls"};
        const std::string bytes = vorl::Encode(record);
        sent += bytes.size();
        victim.Send(bytes, engine);
    };
    // What comes until the viewer has been silent for a second.
    const auto heard = [&](PeerProtocol::Command command) {
        int count = 0;
        while (const auto datagram = victim.Receive(1s)) {
            const auto head = PeerProtocol::PeekHead(datagram->bytes);
            count += head && head->command == command ? 1 : 0;
        }
        return count;
    };

    const int64_t uploadedBefore = viewer.GetTraffic(task).upload;
    int pieces = 0;
    for (int sequence = 0; sequence < kRequests; ++sequence) {
        say(PeerProtocol::DataReq{.key = "clip.hd.hls", .sequence = sequence, .firstPiece = 0, .count = INT_MAX}, 5);
        pieces += heard(PeerProtocol::Command::DataRsp);
    }
    const int64_t uploaded = viewer.GetTraffic(task).upload - uploadedBefore;
    std::cout << kRequests << " data requests of " << sent << " bytes in all brought " << uploaded
              << " bytes of pieces; " << pieces << " data replies arrived\n";
    EXPECT_GT(uploaded, 0);
    EXPECT_LE(uploaded, int64_t{kRequests} * 64 * vexp2p::kPieceSize);

    // The one upload slot is taken now.
    say(PeerProtocol::HelloReq{}, 6);
    const int refusals = heard(PeerProtocol::Command::HelloRsp);
    std::cout << "a hello that finds no free slot: " << refusals << " refusals\n";
    EXPECT_EQ(refusals, 1);
}

}  // namespace
}  // namespace harness
