#pragma once

#include <string>

#include "Config/GlobalConfig.h"
#include "Utils/Utils.h"

namespace vexp2p {

// What the engine adds to the query of every CDN URL that it builds.
inline std::string CdnQuery() {
    std::string query = "cost=low";
    if (GlobalConfig::IsCdnCodeSwitch) {
        query += "&cdncode=" + Utils::URLEncode(GlobalConfig::CdnCodeDefault.Get());
    }
    return query;
}

}  // namespace vexp2p
