#pragma once

#include <array>
#include <string_view>

#include "publiclib/Numbers.h"

namespace localproxy {

// All that sets live requests and VOD requests apart.
struct Family {
    std::string_view prefix;
    int firstPlaylistBuffer;
    int largestPlaylistBuffer;
    const char* logName;
    const char* playlistCloseLogEnd;
    bool detailedTexts;  // in the 500 body and the line for an empty read; without, that line counts as an error
};

inline constexpr std::array<Family, 2> kFamilies{{
    {"/livehls/", 4 * publiclib::kKiB, 32 * publiclib::kKiB, "sorvane", "", false},
    {"/vodhls/", 64 * publiclib::kKiB, 64 * publiclib::kMiB, "meradun", "\n", true},
}};

}  // namespace localproxy
