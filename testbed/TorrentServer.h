#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/TorrentProtocol.h"
#include "testbed/FrameServer.h"

namespace testbed {

struct TorrentLayout {
    int segmentsPerFile = 0;  // 0: the whole resource is one file
    int blockSize = 0;        // a multiple of 1024; 0: what an engine chooses for a segment of that size
};

// The torrent server: answers the MD5 digests of the resources that it was given. Any thread may call it.
class TorrentServer {
public:
    // The m_errcode for a resource or a segment that the server does not have.
    static constexpr int32_t kNotFound = 404;

    explicit TorrentServer(publiclib::Endpoint local = {kLoopback, 0});

    std::string Settings() const;
    publiclib::Endpoint Address() const { return m_server.Address(); }

    // Each digests a resource, replacing any of that key, and answers its file ids. `p2pKey` is a task's key, such as
    // "4711.hd.hls". The first takes the segments' bytes. The second reads the segment files that a playlist names,
    // from beside it, and throws when one is missing.
    std::vector<std::string> AddSegments(const std::string& p2pKey, const std::vector<std::string>& segments,
                                         TorrentLayout layout = {});
    std::vector<std::string> AddPlaylist(const std::string& p2pKey, const std::string& playlistPath,
                                         TorrentLayout layout = {});

    std::vector<zkr_read_write::HlsGetTorrentReq> Requests() const;

private:
    using Files = std::vector<zkr_read_write::HlsTorrentInfo>;

    std::vector<std::string> Add(const std::string& p2pKey, std::vector<zkr_read_write::HlsTsInfo> segments,
                                 int segmentsPerFile);
    std::string OnFrame(const videocomm::VideoCommHeader& frame, int connection);
    zkr_read_write::HlsGetTorrentResp Answer(const zkr_read_write::HlsGetTorrentReq& request) const;

    mutable std::mutex m_mutex;                // guards the two members below
    std::map<std::string, Files> m_resources;  // by torrent key
    std::vector<zkr_read_write::HlsGetTorrentReq> m_requests;

    FrameServer m_server;
};

}  // namespace testbed
