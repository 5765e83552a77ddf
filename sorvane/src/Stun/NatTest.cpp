#include "Stun/NatTest.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Utils/DNS.h"
#include "publiclib/Console.h"
#include "publiclib/Tick.h"

namespace vexp2p::stun {
namespace {

using publiclib::Descriptor;
using publiclib::Tick;
using Sockets = std::array<Descriptor, 2>;

constexpr int kRounds = 7;
constexpr int kRoundMs = 150;
constexpr std::chrono::milliseconds kPauseAfterSend{10};
constexpr size_t kMaxDatagram = 2048;

Descriptor openPort(StunAddress4 local) {
    Descriptor socket = publiclib::OpenUdpSocket();
    return publiclib::Bind(socket, local) ? std::move(socket) : Descriptor();
}

// Feeds the test until the round's time is up, however many datagrams come. False when the wait failed.
bool ReceiveRound(const Sockets& sockets, NatTest& test) {
    const uint64_t start = Tick::GetUpTimeMS();
    for (int left = kRoundMs; left > 0 && !test.IsAtFirstRound(); left = kRoundMs - Tick::ElapsedMS(start)) {
        std::array<pollfd, 2> entries{{{sockets[0].Get(), POLLIN, 0}, {sockets[1].Get(), POLLIN, 0}}};
        if (publiclib::Poll(entries, left) < 0) {
            return false;
        }
        for (const Descriptor& socket : sockets) {
            std::array<char, kMaxDatagram> buffer;
            StunAddress4 from;
            if (const int size = publiclib::ReceiveDatagram(socket, buffer, from); size > 0) {
                test.OnDatagram({buffer.data(), static_cast<size_t>(size)});
            }
        }
    }
    return true;
}

bool IsOwnAddress(uint32_t ip) {
    publiclib::Print("try binding to %s\n", Dns::HostIpToString(ip).c_str());
    const bool own = static_cast<bool>(openPort({ip, 0}));
    publiclib::Print("%s\n", own ? "binding worked, not a NAT" : "binding failed, is a NAT");
    return own;
}

void PrintFindings(const NatTest& test, bool isNat, uint16_t port) {
    using Step = NatTest::Step;
    const auto text = [](bool value) { return value ? "true" : "false"; };
    publiclib::Print("test I = %s, test II = %s, test III = %s, test I(2) = %s, is nat  = %s\n",
                     text(test.IsAnswered(Step::Mapping)), text(test.IsAnswered(Step::ChangeIp)),
                     text(test.IsAnswered(Step::ChangePort)), text(test.IsAnswered(Step::SecondMapping)), text(isNat));
    publiclib::Print("mapped IP same = %s, hairpin = %s, preserver port = %u\n", text(test.IsSameMapping()),
                     text(test.IsAnswered(Step::Hairpin)), test.GetMappedAddress().port == port ? 1U : 0U);
}

}  // namespace

eNatType ToNatType(NatTestResult result) {
    switch (result) {
        case NatTestResult::Open:
            return eNatType::Open;
        case NatTestResult::FullCone:
            return eNatType::FullCone;
        case NatTestResult::RestrictedCone:
            return eNatType::RestrictedCone;
        case NatTestResult::PortRestrictedCone:
            return eNatType::PortRestrictedCone;
        case NatTestResult::Symmetric:
            return eNatType::Symmetric;
        default:
            return eNatType::Unknown;
    }
}

std::vector<NatTest::Request> NatTest::NextRound() {
    ++m_round;
    std::vector<Request> requests;
    const auto ask = [&](Step step, StunAddress4 to, ChangeFlags change) {
        if (!IsAnswered(step) && to.IsComplete()) {
            const StunMessage request = stunBuildReqSimple(change, static_cast<uint8_t>(step));
            m_sent.push_back(request.id);
            // The first socket also talks to the server's other address, which would open the NAT to these answers.
            requests.push_back({change != kNoChange, to, stunEncodeMessage(request)});
        }
    };
    ask(Step::Mapping, m_server, kNoChange);
    ask(Step::SecondMapping, m_secondServer, kNoChange);
    ask(Step::ChangeIp, m_server, kChangeIp);
    ask(Step::ChangePort, m_server, kChangePort);
    ask(Step::Hairpin, m_mapped, kNoChange);
    return requests;
}

bool NatTest::IsOver() const {
    return m_round >= kRounds;
}

void NatTest::OnDatagram(std::string_view bytes) {
    StunMessage answer;
    stunParseMessage(bytes, answer);  // what stood before a fault is still good
    const auto step = static_cast<Step>(answer.id[0]);
    if (std::find(m_sent.begin(), m_sent.end(), answer.id) == m_sent.end() || IsAnswered(step)) {
        return;
    }
    // The hairpin is our own request coming back. Anything else must be a success: a refusal of the change request
    // comes from the unchanged address, and would pass for a full cone.
    if (step != Step::Hairpin && answer.type != MessageType::BindingResponse) {
        return;
    }
    if (step == Step::Mapping) {
        if (!answer.mappedAddress) {
            return;
        }
        m_mapped = *answer.mappedAddress;
        m_secondServer = {answer.changedAddress.value_or(StunAddress4{}).ip, m_server.port};
        m_round = 0;
    } else if (step == Step::SecondMapping) {
        m_sameMapping = answer.mappedAddress == m_mapped;
    }
    m_answered.push_back(step);
}

bool NatTest::IsAnswered(Step step) const {
    return std::find(m_answered.begin(), m_answered.end(), step) != m_answered.end();
}

NatTestResult NatTest::Classify(bool isMappedAddressOurs) const {
    if (!IsAnswered(Step::Mapping)) {
        return NatTestResult::Blocked;
    }
    if (IsAnswered(Step::ChangeIp)) {
        return isMappedAddressOurs ? NatTestResult::Open : NatTestResult::FullCone;
    }
    if (isMappedAddressOurs) {
        return NatTestResult::Firewall;
    }
    if (!m_sameMapping) {
        return NatTestResult::Symmetric;
    }
    return IsAnswered(Step::ChangePort) ? NatTestResult::RestrictedCone : NatTestResult::PortRestrictedCone;
}

NatTestResult stunNatType(StunAddress4 server, uint16_t port) {
    if (port == 0) {
        port = stunRandomPort();
    }
    const Sockets sockets{openPort({0, port}), openPort({0, static_cast<uint16_t>(port + 1)})};
    if (!sockets[0] || !sockets[1]) {
        publiclib::Print("Some problem opening port/interface to send on\n");
        return NatTestResult::Failure;
    }

    NatTest test(server);
    while (!test.IsOver()) {
        if (!ReceiveRound(sockets, test)) {
            return NatTestResult::Failure;
        }
        for (const NatTest::Request& request : test.NextRound()) {
            publiclib::SendDatagram(sockets[request.fromSecondSocket ? 1 : 0], request.bytes, request.to);
            std::this_thread::sleep_for(kPauseAfterSend);
        }
    }
    const bool isOwnAddress = IsOwnAddress(test.GetMappedAddress().ip);
    PrintFindings(test, !isOwnAddress, port);
    return test.Classify(isOwnAddress);
}

}  // namespace vexp2p::stun
