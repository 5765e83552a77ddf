#include "Utils/StateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "publiclib/Socket.h"
#include "publiclib/Text.h"

namespace vexp2p::StateFile {
namespace {

using publiclib::Descriptor;

constexpr size_t kMaxFileSize = 1 << 20;

bool WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
    const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    while (file && !bytes.empty()) {
        const ssize_t written = TEMP_FAILURE_RETRY(write(file.Get(), bytes.data(), bytes.size()));
        if (written < 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return static_cast<bool>(file);
}

}  // namespace

std::optional<std::string> Load(const std::string& path) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    std::string bytes;
    std::array<char, 4096> chunk;
    while (bytes.size() <= kMaxFileSize) {
        const ssize_t count = TEMP_FAILURE_RETRY(read(file.Get(), chunk.data(), chunk.size()));
        if (count <= 0) {
            return count == 0 ? std::optional(std::move(bytes)) : std::nullopt;
        }
        bytes.append(chunk.data(), count);
    }
    errno = EFBIG;
    return std::nullopt;
}

bool Save(const std::string& path, std::string_view bytes, Access access) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const std::string temporary = publiclib::Format("%s.%d.tmp", path.c_str(), getpid());
    unlink(temporary.c_str());
    const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
    if (WriteNewFile(temporary, bytes, mode) && std::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    const int cause = errno;
    unlink(temporary.c_str());
    errno = cause;
    return false;
}

void Writer::PutText(std::string_view text) {
    Put(static_cast<uint32_t>(text.size()));
    m_bytes.append(text);
}

bool Reader::GetText(std::string& text) {
    uint32_t size = 0;
    if (!Get(size) || size > m_rest.size()) {
        return false;
    }
    text = m_rest.substr(0, size);
    m_rest.remove_prefix(size);
    return true;
}

}  // namespace vexp2p::StateFile
