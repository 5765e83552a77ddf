// Datagrams into the dispatcher, with a download channel and a serving swarm behind it. The input is a series of
// datagrams, each after its length in two bytes.
#include <cstdlib>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "PeerManager/PeerDataDispatcher.h"
#include "PeerServer/PeerServer.h"
#include "Task/Swarm/PeerSwarm.h"
#include "tests/PeerManager/Clip.h"
#include "tests/fuzz/Wire.h"

namespace {

using namespace vexp2p;
using peerbed::kKey;
using publiclib::GetInstance;

// Its one channel lives as long as the process, so that the seeds can name it: its id is 1.
struct Task final : SwarmOwner, PeerListener {
    Task() {
        GlobalConfig::MaxUploadChannelNum = 2;
        tagSeedInfo seed;
        seed.uin = 2;
        channel = std::make_unique<DownloadChannel>(1, kKey, seed, cache, *this);
    }

    bool IsRunning() const override { return true; }
    bool IsEmergency() const override { return false; }
    int GetRemainTime() const override { return 1; }
    void OnPeerServerLoginOK() override {}
    void OnPunchRelayRsp(bool) override {}
    void OnPeerConnected(int, bool) override {}
    void OnPeerDataRecv(int, int, int) override {}

    // The first is there to be served, the second to be fetched.
    const peerbed::Clip clip{{std::string(3 * kPieceSize + 10, 'a'), std::string(kPieceSize + 10, 'b')}, kPieceSize};
    VodCacheManager cache{kKey};
    std::unique_ptr<DownloadChannel> channel;
};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Whatever was asked, an answer can be read, and a piece in it is the right one.
void CheckSent(std::string_view datagram) {
    const auto head = PeerProtocol::PeekHead(datagram);
    Require(head && datagram.size() <= publiclib::UdpService::kMaxDatagram);
    if (head->command != PeerProtocol::Command::DataRsp) {
        return;
    }
    const auto reply = vorl::DecodeOrThrow<PeerProtocol::DataRsp>(datagram);
    Require(reply.result != PeerProtocol::DataResult::Ok ||
            reply.data == GetInstance<Task>()->clip.Reply(reply.sequence, reply.piece).data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::OpenWire(CheckSent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Task& task = *GetInstance<Task>();
    task.cache.Clear();
    task.clip.Describe(task.cache);
    task.clip.Store(task.cache, 0);
    task.channel->SendDataReq(1, 0, 2);

    // Held from before the swarm is made until after it is gone, which is how it must be destroyed.
    const publiclib::Locker timerLock(publiclib::TimerLock());
    PeerSwarm swarm(kKey, task.cache, *GetInstance<PeerServer>(), task);
    auto& dispatcher = *GetInstance<PeerDataDispatcher>();
    dispatcher.Start([&swarm](const std::string&, std::string_view request, publiclib::Endpoint from) {
        swarm.OnPeerReq(request, from);
    });

    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (input.size() > 2) {
        const size_t length = static_cast<uint8_t>(input[0]) << 8 | static_cast<uint8_t>(input[1]);
        const std::string_view datagram = input.substr(2, length);
        input.remove_prefix(2 + datagram.size());

        // A copy of its exact size, so that the sanitizer sees a read past its end.
        const std::vector<char> copy(datagram.begin(), datagram.end());
        dispatcher.OnData({copy.data(), copy.size()}, {0x7F000001, 1});
        GetInstance<publiclib::TimerThread>()->RunOnce();
        task.channel->GetBitmaps().HasBlockData(1, 0);
    }

    Require(GlobalInfo::TotalUploadChannelCount == swarm.GetUploadPeerNum() && swarm.GetUploadPeerNum() <= 2);
    for (const int sequence : {0, 1}) {
        std::string bytes(task.clip.Size(sequence), '\0');
        bytes.resize(task.cache.ReadTsData(SegmentName(sequence), 0, bytes).result);
        Require(task.clip.segments[sequence].starts_with(bytes));
    }
    return 0;
}
