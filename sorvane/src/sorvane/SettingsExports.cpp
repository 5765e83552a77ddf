// The exports that start and stop the engine and set its process-wide state.
#include <algorithm>

#include "Config/GlobalConfig.h"
#include "Global/GlobalInfo.h"
#include "Utils/FunctionChecker.h"
#include "Utils/Logger.h"
#include "sorvane.h"
#include "sorvane/ApiGuard.h"

using namespace vexp2p;

int VEXP2P_Init(const char* userJson) {
    const FunctionChecker trace(__func__);
    Guarded(Needs::Lock, [&] { TheEngine().Init(userJson); });
    return 1;
}

void VEXP2P_Uninit() {
    const FunctionChecker trace(__func__);
    Guarded(Needs::Lock, [] { TheEngine().Uninit(); });
}

int VEXP2P_GetVersionNum() {
    return GlobalInfo::P2PVersionNum;
}

const char* VEXP2P_GetVersion() {
    return GlobalInfo::P2PVersion;
}

void VEXP2P_SetConfig(int type, const char* text) {
    const FunctionChecker trace(__func__);
    if (type == VEXP2P_CONFIG_JSON) {
        Guarded(Needs::Nothing, [&] { GlobalConfig::SetJsonConfig(text); });
    }
}

void VEXP2P_SetUserData(const char* key, const char* value) {
    const FunctionChecker trace(__func__);
    Guarded(Needs::Nothing, [&] { GlobalInfo::SetUserData(key, value); });
}

int VEXP2P_SetLogFunc(VEXP2P_LogFunc func) {
    Guarded(Needs::Lock, [&] { Logger::SetLogFunc(func); });
    return 0;
}

void VEXP2P_SetCallbackFunc(VEXP2P_EventCallback callback, void* param) {
    Guarded(Needs::Lock, [&] { GlobalInfo::AppCallbackFunc.Set(callback, param); });
}

void VEXP2P_SetAppState(int state) {
    Guarded(Needs::Nothing, [&] { TheEngine().SetAppState(state); });
}

void VEXP2P_SetNetworkState(int state) {
    GlobalInfo::NetworkState = state;
}

void VEXP2P_SetIsTV(int isTV) {
    const FunctionChecker trace(__func__);
    GlobalInfo::IsTV = isTV != 0;
}

void VEXP2P_SetStorageDevicesInfo(const char* json) {
    const FunctionChecker trace(__func__);
    Guarded(Needs::Lock, [&] { GlobalInfo::SetStorageDevices(json); });
}

void VEXP2P_SetAdvRemainTime(int seconds) {
    const FunctionChecker trace(__func__);
    GlobalInfo::CurrentAdvRemainTime = std::max(seconds, 0);
}

void VEXP2P_ClearUserData() {}

void VEXP2P_Log(const char* /*format*/, ...) {}
