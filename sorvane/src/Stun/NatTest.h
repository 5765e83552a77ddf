// The classic NAT-type test of RFC 3489.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Global/Types.h"
#include "Stun/StunMessage.h"

namespace vexp2p::stun {

// The numbers go into the quality reports.
enum class NatTestResult {
    Failure = 1,  // no socket, or a failed wait
    Open = 2,
    Blocked = 3,  // the server never answered
    FullCone = 8,
    RestrictedCone = 9,
    PortRestrictedCone = 10,
    Symmetric = 11,
    Firewall = 12,  // no NAT, but strangers do not get through
};

eNatType ToNatType(NatTestResult result);

// The conversation of one test without its sockets: what to send in each round, and what the answers mean.
class NatTest {
public:
    // The number is the first byte of the transaction id.
    enum class Step : uint8_t { Mapping = 1, ChangeIp = 2, ChangePort = 3, SecondMapping = 10, Hairpin = 11 };

    struct Request {
        bool fromSecondSocket;
        StunAddress4 to;
        std::string bytes;
    };

    explicit NatTest(StunAddress4 server) : m_server(server) {}

    // Starts the next round: the requests that are still unanswered.
    std::vector<Request> NextRound();
    bool IsOver() const;

    // True at the start, and again after the first answer, which starts the rounds over: nothing to wait for.
    bool IsAtFirstRound() const { return m_round == 0; }

    // Takes a datagram from either socket. Only one that repeats a whole id of ours counts.
    void OnDatagram(std::string_view bytes);

    // Our address as the server saw it; 0:0 until then.
    StunAddress4 GetMappedAddress() const { return m_mapped; }
    bool IsAnswered(Step step) const;
    bool IsSameMapping() const { return m_sameMapping; }

    NatTestResult Classify(bool isMappedAddressOurs) const;

private:
    const StunAddress4 m_server;
    StunAddress4 m_mapped;
    StunAddress4 m_secondServer;
    bool m_sameMapping = true;
    int m_round = 0;
    std::vector<TransactionId> m_sent;
    std::vector<Step> m_answered;
};

// Runs the test from two sockets of its own, on `port` (0: a random one) and the next. Blocks for about two seconds.
NatTestResult stunNatType(StunAddress4 server, uint16_t port = 0);

}  // namespace vexp2p::stun
