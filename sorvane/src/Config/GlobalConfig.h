#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "BuildSettings.h"
#include "publiclib/SharedText.h"

namespace vexp2p {

// The seconds, or ticks, between two runs of a repeating step. Such a step would run at every turn for 0 or less, so
// GlobalConfig::SetJsonConfig gives a period that small its default instead, whoever sends it.
class PeriodSetting : public std::atomic<int32_t> {
public:
    constexpr explicit PeriodSetting(int32_t initial) : atomic(initial), m_default(initial) {}
    using atomic::operator=;
    constexpr int32_t Default() const { return m_default; }

private:
    const int32_t m_default;
};

// Every tunable of the engine; Settings.def lists them. Any thread may read or write any of them.
//
// Values come from outside unchecked, so whoever reads a number must cope with 0, a negative one and a huge one.
class GlobalConfig {
public:
    using Bool = std::atomic<bool>;
    using Int32 = std::atomic<int32_t>;
    using UInt16 = std::atomic<uint16_t>;
    using Text = publiclib::SharedText;
    using Period = PeriodSetting;

#define SETTING_AS(key, member, Type, initial) static constinit inline Type member{initial};
#include "Config/Settings.def"

    // Not settable from JSON.
    static constinit inline Text CdnCodeDefault{"/A7E9D04B3C61F258/"};
    static constinit inline Bool IsCdnCodeSwitch{true};

    // Takes each member that names a setting and has its type, from "httpproxy_config" when the text mentions that;
    // a Period below 1 takes its default, and the log names it. A text that is not JSON changes nothing.
    static void SetJsonConfig(const char* json);

    // The copy of the last remote configuration. It is loaded only by the engine version that saved it.
    static void SaveServerConfig(std::string_view json);
    static void LoadServerConfig();

    // Whether the local hour lies in a window of P2PTime.
    static bool IsP2PTime();
    static bool IsHourInWindows(int hour, std::string_view windows);
};

// A setting as a divisor: 0 or less counts as 1. A Period is never that small but when a caller sets it directly.
constexpr int AsDivisor(int setting) {
    return std::max(setting, 1);
}

// Whether a step that runs every `interval` counts is due at `count` (so also at 0).
constexpr bool IsEvery(int count, int interval) {
    return count % AsDivisor(interval) == 0;
}

}  // namespace vexp2p
