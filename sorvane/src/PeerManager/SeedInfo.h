#pragma once

#include <cstdint>
#include <string>

#include "Global/Types.h"
#include "publiclib/Socket.h"

namespace vexp2p {

// A peer and the ways to reach it.
struct tagSeedInfo {
    uint16_t platform = 0;
    eNatType natType = eNatType::Open;
    publiclib::Endpoint inner;  // on its own network
    publiclib::Endpoint outer;  // as the world sees it
    publiclib::Endpoint punch;  // the punch server that it is logged in to
    int64_t uin = 0;            // its peer id
    std::string version;        // empty when the tracker named the peer
};

}  // namespace vexp2p
