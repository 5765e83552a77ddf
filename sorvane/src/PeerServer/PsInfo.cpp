#include "PeerServer/PsInfo.h"

#include <cerrno>

#include "Global/GlobalInfo.h"
#include "Utils/Logger.h"
#include "Utils/StateFile.h"
#include "publiclib/UdpService.h"

namespace vexp2p {
namespace {

constexpr const char* kFileName = "ps.dat";

// The key came in a datagram.
constexpr size_t kMaxKeySize = publiclib::UdpService::kMaxDatagram;

}  // namespace

std::optional<PsInfo> LoadPsInfo() {
    const std::string path = GlobalInfo::GetStatePath(kFileName);
    const auto bytes = StateFile::Load(path);
    if (!bytes) {
        LOG_WARN("fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), errno);
        return std::nullopt;
    }
    StateFile::Reader reader(*bytes);
    PsInfo info;
    if (!reader.Get(info.uin) || !reader.GetText(info.key) || info.key.size() > kMaxKeySize) {
        LOG_WARN("ps info unreadable, szPsInfoPath: %s, size:%zu, starting afresh", path.c_str(), bytes->size());
        return std::nullopt;
    }
    return info;
}

void SavePsInfo(const PsInfo& info) {
    StateFile::Writer writer;
    writer.Put(info.uin);
    writer.PutText(info.key);
    const std::string path = GlobalInfo::GetStatePath(kFileName);
    if (!StateFile::Save(path, writer.Bytes(), StateFile::Access::OwnerOnly)) {
        LOG_ERROR("fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), errno);
    }
}

}  // namespace vexp2p
