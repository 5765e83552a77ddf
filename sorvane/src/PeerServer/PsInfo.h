// Who the tracker knows us as, and the file "ps.dat" that keeps this from one run to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexp2p {

struct PsInfo {
    int64_t uin = 0;
    std::string key{};  // a secret: it goes into no log
};

// Nothing when the file is missing, short or implausible.
std::optional<PsInfo> LoadPsInfo();

// Only the owner can read the file.
void SavePsInfo(const PsInfo& info);

}  // namespace vexp2p
