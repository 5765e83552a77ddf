#include "ZKR/TorrentReply.h"

#include <algorithm>
#include <cinttypes>
#include <optional>

#include "Utils/Logger.h"
#include "protocol/TorrentProtocol.h"

namespace vexp2p {
namespace {

using zkr_read_write::HlsGetTorrentResp;
using zkr_read_write::HlsTsInfo;

// Every torrent holds a copy of the id, so a long one would let a single reply take gigabytes.
constexpr size_t kMaxFileIdSize = 1024;

int CountOf(const auto& list) {
    return static_cast<int>(list.size());
}

bool ReadDigest(const std::string& bytes, MD5::Digest& digest) {
    if (bytes.size() != digest.size()) {
        LOG_ERROR("ZKR check error digest size:%d", CountOf(bytes));
        return false;
    }
    std::ranges::copy(bytes, digest.begin());
    return true;
}

bool CheckNumbers(const HlsTsInfo& segment, int fileSize) {
    if (segment.blockCount != CountOf(segment.blockDigests)) {
        LOG_ERROR("ZKR check error piece_count:%d, hash_list:%d", segment.blockCount, CountOf(segment.blockDigests));
        return false;
    }
    if (std::min({segment.blockCount, segment.blockSize, segment.lastBlockSize}) < 1) {
        LOG_ERROR("ZKR check error piece_count:%d, piece_size:%d, last_piece_size:%d", segment.blockCount,
                  segment.blockSize, segment.lastBlockSize);
        return false;
    }
    const int64_t sum = int64_t{segment.blockSize} * (segment.blockCount - 1) + segment.lastBlockSize;
    if (sum != fileSize) {
        LOG_ERROR("ZKR check error fileSize:%" PRId64 ", nFileSize:%d", sum, fileSize);
        return false;
    }
    return true;
}

// Position in the list: the server counts from 1.
bool IsListed(const HlsTsInfo& segment, int listedCount) {
    return segment.segmentNumber >= 1 && segment.segmentNumber <= listedCount;
}

std::optional<_TSTORRENT> MakeTorrent(const HlsTsInfo& segment, const std::string& fileId, int fileSize) {
    _TSTORRENT torrent;
    if (!CheckNumbers(segment, fileSize) || !ReadDigest(segment.digest, torrent.digest)) {
        return std::nullopt;
    }
    torrent.name = fileId;
    torrent.index = std::max(segment.segmentNumber, 0) - 1;
    torrent.nFileSize = fileSize;
    for (const std::string& digest : segment.blockDigests) {
        auto& block = torrent.blocks.emplace_back();
        block.size = segment.blockSize;
        if (!ReadDigest(digest, block.digest)) {
            return std::nullopt;
        }
    }
    torrent.blocks.back().size = segment.lastBlockSize;
    return torrent;
}

ZKRError ParseTorrentRsp(const HlsGetTorrentResp& rsp, int listedCount, TorrentReply& out) {
    if (rsp.fileIds.size() != rsp.segmentCounts.size()) {
        LOG_ERROR("ZKR check error fileCount:%d, num_list:%d", CountOf(rsp.fileIds), CountOf(rsp.segmentCounts));
        return ZKRError::CheckFailed;
    }
    for (size_t i = 0; i < rsp.fileIds.size(); ++i) {
        out.files.push_back({rsp.fileIds[i], rsp.segmentCounts[i]});
    }

    const auto& [fileId, sizes, segments] = rsp.torrent;
    if (segments.size() != sizes.size()) {
        LOG_ERROR("ZKR check error tsCount:%d, tsSize:%d", CountOf(segments), CountOf(sizes));
        return ZKRError::CheckFailed;
    }
    if (fileId.size() > kMaxFileIdSize) {
        LOG_ERROR("ZKR check error file id size:%d", CountOf(fileId));
        return ZKRError::CheckFailed;
    }
    std::vector<_TSTORRENT> torrents;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!IsListed(segments[i], listedCount)) {
            continue;
        }
        auto torrent = MakeTorrent(segments[i], fileId, sizes[i]);
        if (!torrent) {
            return ZKRError::CheckFailed;
        }
        torrents.push_back(std::move(*torrent));
    }
    if (torrents.empty() && !segments.empty()) {
        LOG_ERROR("ZKR check error no entry for the %d listed segments among %d", listedCount, CountOf(segments));
        return ZKRError::NotCovered;
    }
    out.torrents = std::move(torrents);
    return ZKRError::None;
}

}  // namespace

TorrentReply ReadTorrentReply(std::string_view p2pKey, const ZKRResult& fetched, int listedCount) {
    TorrentReply reply;
    if (fetched.error != ZKRError::None) {
        reply.error = fetched.error;
        return reply;
    }
    const std::string key(p2pKey);
    const int elapse = fetched.elapse.firstRecvElapse;
    const auto rsp = vorl::Decode<HlsGetTorrentResp>(fetched.body);
    if (!rsp) {
        LOG_ERROR("get %s zkr failed !!! wirk decode failed, elapse = %dms", key.c_str(), elapse);
        reply.error = ZKRError::DecodeFailed;
    } else if (rsp->m_errcode != zkr_read_write::kSuccess) {
        LOG_ERROR("get %s zkr failed !!! rsp.m_errcode = %d, elapse = %dms", key.c_str(), rsp->m_errcode, elapse);
        reply.error = ZKRError::Refused;
        reply.serverError = rsp->m_errcode;
    } else if (rsp->m_resource_id != ZKRGetter::P2PKey2ZKRKey(p2pKey)) {
        LOG_ERROR("get %s zkr failed !!! resource id is not match, rsp.m_resource_id = %s, elapse = %dms", key.c_str(),
                  rsp->m_resource_id.c_str(), elapse);
        reply.error = ZKRError::WrongResource;
    } else {
        LOG_INFO("get %s zkr OK, elapse = %dms", key.c_str(), elapse);
        reply.error = ParseTorrentRsp(*rsp, listedCount, reply);
    }
    return reply;
}

}  // namespace vexp2p
