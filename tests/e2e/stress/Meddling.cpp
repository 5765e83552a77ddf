/*
 * Disturbs a running engine through its exports: with spoilt settings, with stops and restarts,
 * and with a patter of small calls. SettingsMeddler collects the names and present values of the
 * settings once, after which SpoilOne and Restore only read them, so threads can share one object.
 * Disrupt and Poll keep no state and draw their choices from the caller's dice.
 */
#include "tests/e2e/stress/Meddling.h"

#include <climits>
#include <functional>
#include <type_traits>

#include "Config/GlobalConfig.h"
#include "sorvane.h"
#include "testbed/Service.h"

namespace stress {
namespace {

using vexp2p::GlobalConfig;

std::string Switch(const std::string& name, bool isOn) {
    return '"' + name + "\":" + (isOn ? "true" : "false");
}

// The engine's own ids count up from 1.
int SomeTaskId(Dice& dice) {
    // Only the first 100 ids are drawn, so the ids that players choose for themselves, from
    // 1000000 up, are never hit here.
    return dice.OneIn(20) ? VEXP2P_LOOP_ID : dice.Below(100);
}

}  // namespace

// Addresses stay, and so do the waits between logins: one begun under a huge value would outlast the test.
SettingsMeddler::SettingsMeddler() {
    std::string members;
    const auto add = [&]<class Type>(const std::string& name, const Type& setting) {
        if constexpr (std::is_same_v<Type, GlobalConfig::Bool>) {
            m_switches.push_back(name);
            members += Switch(name, setting) + ",";
        } else if constexpr (std::is_base_of_v<GlobalConfig::Int32, Type>) {
            // What is skipped here is missing from m_sound too, so Restore leaves it alone just as
            // SpoilOne does.
            if (!name.ends_with("Port") && !name.ends_with("LoginInterval")) {
                m_numbers.push_back(name);
                members += testbed::Setting(name, setting) + ",";
            }
        }
    };
// Each SETTING_AS entry in the included list becomes a call of add, which sorts it by type and
// ignores what is neither a Bool nor an Int32.
#define SETTING_AS(key, member, Type, initial) add(#key, GlobalConfig::member);
#include "Config/Settings.def"
    members.pop_back();
    m_sound = "{" + members + "}";
}

void SettingsMeddler::SpoilOne(Dice& dice) const {
    const std::string member =
        dice.OneIn(8) ? Switch(dice.Pick(m_switches), dice.OneIn(2))
                      : testbed::Setting(dice.Pick(m_numbers), dice.Pick({0, 1, 2, 7, -1, INT_MAX, INT_MIN}));
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, testbed::SettingsJson({member}).c_str());
}

void SettingsMeddler::Restore() const {
    // Sends all the collected members together, since SpoilOne keeps no record of what it changed.
    VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, m_sound.c_str());
}

void Disrupt(Dice& dice, const std::string& settings) {
    const std::function<void()> disruptions[] = {
        VEXP2P_DelAllTask,
        VEXP2P_ClearChargeVideoInfo,
        [&] {
            // Thirty draws with repeats reach about 25 of the 100 ordinary ids.
            for (int i = 0; i < 30; ++i) {
                VEXP2P_StopTask(SomeTaskId(dice));
            }
        },
        [&] {
            VEXP2P_Uninit();
            dice.Pause(20);
            VEXP2P_Init(settings.c_str());
        },
        [&] {
            VEXP2P_SetIsTV(dice.OneIn(3));
            VEXP2P_SetAppState(VEXP2P_APP_BACKGROUND);
            dice.Pause(500);
            // Must come last: even when two threads overlap here, the final call of all is then
            // one to the foreground.
            VEXP2P_SetAppState(VEXP2P_APP_FOREGROUND);
        },
        [&] {
            VEXP2P_SetNetworkState(0);
            dice.Pause(300);
            VEXP2P_SetNetworkState(VEXP2P_NETWORK_PEERS_ALLOWED);
        },
    };
    dice.Pick(disruptions)();
}

void Poll(Dice& dice) {
    const int id = SomeTaskId(dice);
    const unsigned fileId = 1 + dice.Below(5);
    char text[256];
    // The mix of two answers makes an arbitrary code.
    VEXP2P_SetGlobalErrorCode(id, VEXP2P_GetGlobalErrorCode(id) ^ VEXP2P_GetDownloadSpeed(id));
    VEXP2P_SetRemainTime(id, static_cast<float>(VEXP2P_GetTotalTime(id) - VEXP2P_GetCurrentBufferTime(id)));
    VEXP2P_SetTaskGUID(id, VEXP2P_GetCurrentPlayCDNURL());
    VEXP2P_GetTaskVinfo(id, text, sizeof text);
    // The length given is 1 to 256, so the answer often has less room than the buffer has.
    VEXP2P_GetTaskInfoEx(id, VEXP2P_GetTaskType(id), text, 1 + dice.Below(sizeof text));
    VEXP2P_SetPlayerState(dice.Pick({VEXP2P_PLAYER_BUFFERING, VEXP2P_PLAYER_PLAYING}));
    if (dice.OneIn(20)) {
        VEXP2P_SetAdvRemainTime(dice.Below(3));
        VEXP2P_SetUserData("app_version_name", std::to_string(id).c_str());
        // Each pointer leads to a single number, so the count beside it is 0 or 1.
        ReportFileID(&fileId, dice.Below(2), &fileId, dice.Below(2));
        QuerySeed(fileId);
    }
}

}  // namespace stress
