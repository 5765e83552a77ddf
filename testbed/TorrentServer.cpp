#include "testbed/TorrentServer.h"

#include <stdexcept>

#include "Cache/M3U8.h"
#include "Utils/MD5.h"
#include "testbed/Segments.h"

namespace testbed {
namespace {

using namespace zkr_read_write;

std::string Digest(std::string_view bytes) {
    const MD5::Digest digest = MD5::_MD5Hash(bytes);
    return {digest.begin(), digest.end()};
}

// The segment's number is left to the caller.
HlsTsInfo DigestSegment(std::string_view segment, int blockSize) {
    const std::vector<std::string_view> blocks = CutIntoBlocks(segment, blockSize);
    if (blocks.empty()) {
        throw std::runtime_error("an empty segment has no torrent");
    }
    HlsTsInfo info{.blockCount = static_cast<int32_t>(blocks.size()),
                   .blockSize = static_cast<int32_t>(blocks.front().size()),
                   .lastBlockSize = static_cast<int32_t>(blocks.back().size()),
                   .digest = Digest(segment)};
    for (const std::string_view block : blocks) {
        info.blockDigests.push_back(Digest(block));
    }
    return info;
}

}  // namespace

TorrentServer::TorrentServer(publiclib::Endpoint local)
    : m_server(local, std::bind_front(&TorrentServer::OnFrame, this)) {}

std::string TorrentServer::Settings() const {
    return JoinSettings({HostSetting("ZKRServerHost", Address().ip), Setting("ZKRServerPort", Address().port)});
}

std::vector<std::string> TorrentServer::AddSegments(const std::string& p2pKey, const std::vector<std::string>& segments,
                                                    TorrentLayout layout) {
    std::vector<HlsTsInfo> digested;
    digested.reserve(segments.size());
    for (const std::string& segment : segments) {
        digested.push_back(DigestSegment(segment, layout.blockSize));
    }
    return Add(p2pKey, std::move(digested), layout.segmentsPerFile);
}

std::vector<std::string> TorrentServer::AddPlaylist(const std::string& p2pKey, const std::string& playlistPath,
                                                    TorrentLayout layout) {
    const auto playlist = vexp2p::M3U8::ParseM3U8(ReadWholeFile(playlistPath).value_or(""));
    if (playlist.lsExtInf.empty()) {
        throw std::runtime_error("no playlist entries in " + playlistPath);
    }
    std::vector<HlsTsInfo> digested;
    for (const auto& entry : playlist.lsExtInf) {
        const auto segment = ReadSegment(playlistPath, entry.uri);
        if (!segment) {
            throw std::runtime_error("cannot read " + entry.uri + " of " + playlistPath);
        }
        digested.push_back(DigestSegment(*segment, layout.blockSize));
    }
    return Add(p2pKey, std::move(digested), layout.segmentsPerFile);
}

std::vector<std::string> TorrentServer::Add(const std::string& p2pKey, std::vector<HlsTsInfo> segments,
                                            int segmentsPerFile) {
    const std::string name = p2pKey.substr(0, p2pKey.find(".hls"));
    Files files;
    std::vector<std::string> fileIds;
    int32_t number = 0;
    for (HlsTsInfo& segment : segments) {
        if (files.empty() || std::ssize(files.back().segments) == segmentsPerFile) {
            fileIds.push_back(name + '.' + std::to_string(files.size() + 1));
            files.push_back({.fileId = fileIds.back()});
        }
        segment.segmentNumber = ++number;
        files.back().segmentSizes.push_back(segment.blockSize * (segment.blockCount - 1) + segment.lastBlockSize);
        files.back().segments.push_back(std::move(segment));
    }
    const std::lock_guard lock(m_mutex);
    m_resources["hls." + name] = std::move(files);
    return fileIds;
}

std::vector<HlsGetTorrentReq> TorrentServer::Requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

std::string TorrentServer::OnFrame(const videocomm::VideoCommHeader& frame, int /*connection*/) {
    const auto request = vorl::Decode<HlsGetTorrentReq>(frame.body);
    if (frame.basic.command != HlsGetTorrentReq::kCommand || !request) {
        return {};
    }
    const std::lock_guard lock(m_mutex);
    m_requests.push_back(*request);
    return videocomm::BuildFrame({.command = frame.basic.command}, Answer(*request)).value_or("");
}

// The segment number alone picks the file: an engine does not know the file number before its first reply.
HlsGetTorrentResp TorrentServer::Answer(const HlsGetTorrentReq& request) const {
    HlsGetTorrentResp response{.m_errcode = kNotFound, .m_resource_id = request.torrentKey};
    const auto resource = m_resources.find(request.torrentKey);
    if (resource == m_resources.end()) {
        return response;
    }
    for (const HlsTorrentInfo& file : resource->second) {
        response.fileIds.push_back(file.fileId);
        response.segmentCounts.push_back(static_cast<int32_t>(file.segments.size()));
        if (request.segmentNumber >= file.segments.front().segmentNumber &&
            request.segmentNumber <= file.segments.back().segmentNumber) {
            response.m_errcode = kSuccess;
            response.torrent = file;
        }
    }
    return response;
}

}  // namespace testbed
