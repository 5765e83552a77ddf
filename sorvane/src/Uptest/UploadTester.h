#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "Utils/DataBuffer.h"
#include "Utils/ElapseStats.h"
#include "publiclib/Singleton.h"
#include "publiclib/TcpLink.h"
#include "publiclib/Thread.h"

namespace vexp2p {

class UploadTester {
public:
    void Start();
    void Stop();
};

}  // namespace vexp2p
