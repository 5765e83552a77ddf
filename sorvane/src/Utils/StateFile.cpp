#include "Utils/StateFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "publiclib/Socket.h"
#include "publiclib/Text.h"
#include "publiclib/Thread.h"

namespace vexp2p::StateFile {
namespace {

using publiclib::Descriptor;

constexpr size_t kMaxFileSize = 1 << 20;

// Nothing, with errno set to `cause`.
std::nullopt_t Fail(int cause) {
    errno = cause;
    return std::nullopt;
}

bool WriteAll(const Descriptor& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = TEMP_FAILURE_RETRY(write(file.Get(), bytes.data(), bytes.size()));
        if (written < 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The bytes reach the storage before the file gets its name, so that a power cut leaves the old file or the new one,
// never an empty one.
bool WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
    const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, mode));
    return file && WriteAll(file, bytes) && fsync(file.Get()) == 0;
}

// Makes the rename itself durable. A directory that cannot be opened or synced (some file systems refuse) leaves the
// rename as the kernel has it.
void SyncDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int cause = errno;
    if (const Descriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)); folder) {
        fsync(folder.Get());
    }
    errno = cause;
}

}  // namespace

std::optional<std::string> Load(const std::string& path) {
    // Without O_NONBLOCK a FIFO that nobody writes, or a file whose holder keeps a lease on it, would stall the open.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file) {
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0) {
        return Fail(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return Fail(kNotRegular);
    }
    if (std::cmp_greater(status.st_size, kMaxFileSize)) {
        return Fail(EFBIG);
    }
    std::string bytes;
    std::array<char, 4096> chunk;
    while (bytes.size() <= kMaxFileSize) {
        const ssize_t count = TEMP_FAILURE_RETRY(read(file.Get(), chunk.data(), chunk.size()));
        if (count <= 0) {
            return count == 0 ? std::optional(std::move(bytes)) : Fail(errno);
        }
        bytes.append(chunk.data(), count);
    }
    return Fail(EFBIG);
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
        SyncDirectoryOf(path);
        return true;
    }
    const int cause = errno;
    unlink(temporary.c_str());
    errno = cause;
    return false;
}

void SideSaver::Save(std::function<void()> save) {
    {
        const publiclib::LeafLocker lock(m_mutex);
        m_waiting = std::move(save);
        if (std::exchange(m_isSaving, true)) {
            return;  // the running thread takes it next
        }
    }
    try {
        std::thread([this] {
            pthread_setname_np(pthread_self(), "dvx-save");
            SaveWhatWaits();
        }).detach();
    } catch (const std::system_error&) {
        SaveWhatWaits();  // better late on this thread than never
    }
}

bool SideSaver::IsSaving() const {
    const publiclib::LeafLocker lock(m_mutex);
    return m_isSaving;
}

void SideSaver::SaveWhatWaits() {
    for (;;) {
        std::function<void()> save;
        {
            const publiclib::LeafLocker lock(m_mutex);
            if (!m_waiting) {
                m_isSaving = false;
                return;
            }
            save = std::exchange(m_waiting, nullptr);
        }
        publiclib::RunGuarded("a state file's save", save);
    }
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
