#pragma once

#include <array>
#include <string_view>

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
    {"/livehls/", 4 * 1024, 32 * 1024, "sorvane", "", false},
    {"/vodhls/", 64 * 1024, 64 * 1024 * 1024, "meradun", "\n", true},
}};

}  // namespace localproxy
