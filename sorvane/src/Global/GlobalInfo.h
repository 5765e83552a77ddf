#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Global/HostCallback.h"
#include "Global/Types.h"
#include "publiclib/SharedText.h"
#include "sorvane.h"

namespace vexp2p {

// Process-wide state: who we are, what the application told us, what the engine has found out. Any thread may read or
// write any member. Nothing is reset while the process lives.
class GlobalInfo {
public:
    using Text = publiclib::SharedText;

    struct StorageDevices {
        std::string kind;
        std::string path;
        int32_t removable = 0;
        int32_t totalSizeMB = 0;
        int32_t availableSizeMB = 0;
    };

    static constexpr const char* P2PVersion = "1.2.9.110";
    static constexpr int32_t P2PVersionNum = 110;

    // Identity and user data.
    static constinit inline Text AppVersion{"unknown"};
    static constinit inline Text OSVersion{"unknown"};
    static constinit inline Text GUID{"unknown"};
    static constinit inline Text ZebOpenID{"unknown"};
    static constinit inline Text Kovo{"0"};
    static constinit inline Text DeviceModel{"unkonwn"};  // sic: the collector knows it so
    static constinit inline Text DeviceID{"unknown"};
    static constinit inline Text MAC{"unknown"};
    static constinit inline Text AppPrivateKey{"unknown"};
    static constinit inline Text UnicomPesudoCode{"unknown"};
    static constinit inline Text SdtfromOnline{"v5000"};
    static constinit inline Text SdtfromOffline{"v5020"};
    static constinit inline Text CacheDir{""};
    static constinit inline Text DataDir{""};
    static inline std::atomic<int32_t> KovoIsVip = 0;
    static inline std::atomic<int32_t> Platform = 10204;
    static inline std::atomic<int32_t> AppVersionCode = 0;
    static inline std::atomic<int32_t> NetworkType = 1;
    static inline std::atomic<int32_t> PlayerType = 0;
    static inline std::atomic<int32_t> VodMaxLocalCacheSizeMB = 0;

    // What the application and the player are doing.
    static inline std::atomic<int32_t> AppState = VEXP2P_APP_FOREGROUND;
    static inline std::atomic<int32_t> NetworkState = VEXP2P_NETWORK_PEERS_ALLOWED;
    static inline std::atomic<bool> IsTV = false;
    static inline std::atomic<int32_t> PlayerState = 0;
    static inline std::atomic<bool> IsPlaying = false;
    static inline std::atomic<int32_t> CurrentAdvRemainTime = 0;  // seconds
    static inline std::atomic<int32_t> PlayTaskDownloadMode = 1;
    static inline std::atomic<bool> IsNeedCheckDownloadMode = true;

    // Our place in the network. The "real" address is the public one, as the tracker sees it.
    static inline std::atomic<eNatType> NatType = eNatType::Unknown;
    static inline std::atomic<uint32_t> UdpLocalIP = 0;
    static inline std::atomic<uint16_t> UdpLocalPort = 0;
    static inline std::atomic<uint32_t> UdpRealIP = 0;
    static inline std::atomic<uint16_t> UdpRealPort = 0;
    static inline std::atomic<int32_t> UploadTestMaxSpeed = 0;

    // Totals over all tasks, refreshed once a second.
    static inline std::atomic<int64_t> TotalCacheSize = 0;   // bytes
    static inline std::atomic<int32_t> TotalRemainTime = 0;  // seconds
    static inline std::atomic<int32_t> TotalUploadChannelCount = 0;

    static constinit inline HostCallback<VEXP2P_EventCallback> AppCallbackFunc;
    static constinit inline HostCallback<VEXP2P_UdpRecvCallback> UdpRecvCallback;
    static constinit inline HostCallback<VEXP2P_QuerySeedCallback> QuerySeedCallback;
    static constinit inline HostCallback<VEXP2P_RelayReqCallback> RelayReqCallback;
    static constinit inline HostCallback<VEXP2P_RelayRspCallback> RelayRspCallback;

    // Takes the identity fields from the JSON text, then applies the same text as settings.
    static void SetUserConfig(const char* json);

    // `key` matches a known key that it begins with, without regard to case.
    static void SetUserData(const char* key, const char* value);

    // Appends to the list, which is never cleared.
    static void SetStorageDevices(const char* json);
    static std::vector<StorageDevices> GetStorageDevices();

    // Where the state file `name` lives; empty while the application has named no cache directory.
    static std::string GetStatePath(const char* name);

    // Raises an engine event on the calling thread, with a number or a text as its wParam.
    static void NotifyPlayer(int taskId, VEXP2P_Event msg, int number);
    static void NotifyPlayer(int taskId, VEXP2P_Event msg, const std::string& text);

private:
    static void NotifyPlayer(int taskId, int msg, void* wParam, void* lParam);
};

}  // namespace vexp2p
