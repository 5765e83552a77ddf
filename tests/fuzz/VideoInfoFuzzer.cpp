#include <cstdint>

#include "Utils/Logger.h"
#include "VideoInfo/VideoInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Log lines, which quote the document, are only formatted while someone listens.
    vexp2p::Logger::SetLogFunc([](const char*) { return 0; });
    vexp2p::CVideoInfo info;
    if (info.Parse({reinterpret_cast<const char*>(data), size})) {
        vexp2p::GenerateUrl(info);
    }
    return 0;
}
