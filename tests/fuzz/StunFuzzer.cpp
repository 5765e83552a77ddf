// STUN datagrams: as a stranger's, and then with the id of each request of a running test.
#include <cstdlib>

#include "Stun/NatTest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexp2p::stun;
    constexpr size_t kIdOffset = 4;
    constexpr size_t kIdSize = sizeof(TransactionId);
    std::string datagram(reinterpret_cast<const char*>(data), size);

    NatTest test({1, 1});
    auto requests = test.NextRound();
    test.OnDatagram(datagram);
    if (test.Classify(false) != NatTestResult::Blocked) {
        std::abort();
    }
    for (int round = 0; round < 2 && size >= kIdOffset + kIdSize; ++round, requests = test.NextRound()) {
        for (const NatTest::Request& request : requests) {
            test.OnDatagram(datagram.replace(kIdOffset, kIdSize, request.bytes, kIdOffset, kIdSize));
        }
    }
    return 0;
}
