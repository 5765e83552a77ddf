// The torrent server's protocol: one CVideoPacket frame each way, on a TCP connection of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/VideoComm.h"

namespace zkr_read_write {

// A digest is an MD5 in raw bytes. Decoding does not check its length.
inline constexpr size_t kDigestSize = 16;

// Any other m_errcode is a failure.
inline constexpr int32_t kSuccess = 0;

struct HlsGetTorrentReq {
    static constexpr auto kCommand = videocomm::Command::Torrent;

    std::string torrentKey{};
    int32_t fileNumber = 0;     // counted from 1
    int32_t segmentNumber = 0;  // counted from 1

    static void Fields(auto& self, auto& field) {
        field.unused(0, int32_t{}, vorl::kOptional);
        field.required(1, self.torrentKey);
        field.required(2, self.fileNumber);
        field.required(3, self.segmentNumber);
    }
};

// The torrent of one segment.
struct HlsTsInfo {
    int32_t segmentNumber = 0;  // counted from 1
    int32_t blockCount = 0;
    int32_t blockSize = 0;
    int32_t lastBlockSize = 0;
    std::string digest{};
    std::vector<std::string> blockDigests{};

    static void Fields(auto& self, auto& field) {
        field.required(0, self.segmentNumber);
        field.required(1, self.blockCount);
        field.required(2, self.blockSize);
        field.required(3, self.lastBlockSize);
        field.required(4, self.digest);
        field.required(5, self.blockDigests);
    }
};

// The torrents of one file, which is a run of a resource's segments.
struct HlsTorrentInfo {
    std::string fileId{};
    std::vector<int32_t> segmentSizes{};
    std::vector<HlsTsInfo> segments{};  // in the order of segmentSizes

    static void Fields(auto& self, auto& field) {
        field.unused(0, int16_t{}, vorl::kRequired);
        field.required(1, self.fileId);
        field.unused(2, int32_t{}, vorl::kRequired);
        field.required(3, self.segmentSizes);
        field.unused(4, std::string{}, vorl::kRequired);
        field.required(5, self.segments);
    }
};

struct HlsGetTorrentResp {
    int32_t m_errcode = kSuccess;
    std::string m_resource_id{};  // the torrent key that was asked for
    std::vector<std::string> fileIds{};
    std::vector<int32_t> segmentCounts{};  // of each file
    HlsTorrentInfo torrent{};              // of the file that holds the segment

    static void Fields(auto& self, auto& field) {
        field.required(0, self.m_errcode);
        field.unused(1, int32_t{}, vorl::kRequired);
        field.required(2, self.m_resource_id);
        field.required(3, self.fileIds);
        field.required(4, self.segmentCounts);
        field.required(5, self.torrent);
    }
};

}  // namespace zkr_read_write
