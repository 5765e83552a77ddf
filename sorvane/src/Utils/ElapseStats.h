#pragma once

namespace vexp2p {

// Milliseconds spent in each step of one exchange with a server.
struct tagElapseStats {
    int dnsElapse = 0;
    int connectElapse = 0;
    int firstRecvElapse = 0;
    int totalRecvElapse = 0;
};

}  // namespace vexp2p
