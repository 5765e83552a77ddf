#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexp2p {

// The video service's XML answer: which video, in which format, on which CDN servers. A plain value without a lock.
// An element that is missing or empty reads as the empty text.
class CVideoInfo {
public:
    struct Server {
        std::string url;
        std::string playlistPath;  // with its query
    };

    // False when `document` is not XML, or reports success without naming its servers properly. A document that reports
    // a failure is parsed all the same.
    bool Parse(std::string_view document);

    bool IsSuccess() const { return m_success; }
    // The service's reason for a failure: -1 when it gave none, 0 when it is no number.
    int GetErrorValue() const { return m_errorValue; }

    const std::string& GetVid() const { return m_vid; }
    const std::string& GetSelectedFormatID() const { return m_selectedFormatId; }
    const std::string& GetHLSKeyID() const { return m_keyId; }
    // The stream key, a secret.
    const std::string& GetHLSKey() const { return m_hlsKey; }
    const std::vector<Server>& GetServers() const { return m_servers; }

private:
    bool m_success = false;
    int m_errorValue = -1;
    std::string m_vid;
    std::string m_selectedFormatId;
    std::string m_keyId;
    std::string m_hlsKey;
    std::vector<Server> m_servers;
};

// The playlist's URL on each server, each followed by ";". Empty without a stream key.
std::string GenerateUrl(const CVideoInfo& info);

}  // namespace vexp2p
