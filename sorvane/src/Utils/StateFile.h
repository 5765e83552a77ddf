// The small files that the engine keeps between runs. Numbers are stored in native byte order without padding.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "publiclib/Mutex.h"

namespace vexp2p::StateFile {

enum class Access { Everyone, OwnerOnly };

// The errno of a Load that found something other than a regular file (a FIFO, a device, a directory).
inline constexpr int kNotRegular = EINVAL;

// The whole file. Nothing, with errno set, when the path is empty, names no regular file, or the file is unreadable or
// implausibly large. Never waits for a writer or a lease holder: a file that cannot be opened at once is unreadable.
// Any thread; hold no lock that a tick or a download takes, because reading a slow storage still takes its time.
std::optional<std::string> Load(const std::string& path);

// Replaces the file whole, so that a crash or a power cut leaves the old or the new one: the temporary file is synced,
// renamed, then its directory synced. False, with errno set, on failure. Hold no shared lock around it.
bool Save(const std::string& path, std::string_view bytes, Access access = Access::Everyone);

// Runs the saves of one file on a thread of its own, for a caller that must not wait on a storage (one that holds the
// timer lock). Saves run one after another in the order given; one that comes while another runs waits, and a newer
// one takes its place, so that a storage that stalls costs one thread and one waiting save at most. Any thread.
// Live for as long as the process, since its thread may outlast every caller.
class SideSaver {
public:
    // `save` runs without any lock of the caller's; what it needs it holds itself.
    void Save(std::function<void()> save);

    // Whether a save waits or runs.
    bool IsSaving() const;

private:
    void SaveWhatWaits();

    mutable publiclib::LeafMutex m_mutex;
    std::function<void()> m_waiting GUARDED_BY(m_mutex);
    bool m_isSaving GUARDED_BY(m_mutex) = false;
};

class Writer {
public:
    template <class Number>
    requires std::is_arithmetic_v<Number>
    void Put(Number value) { m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }

    // A 32-bit length, then the bytes.
    void PutText(std::string_view text);

    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Each read answers false when the bytes have run out.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    template <class Number>
    requires std::is_arithmetic_v<Number>
    [[nodiscard]] bool Get(Number& value) {
        if (m_rest.size() < sizeof value) {
            return false;
        }
        std::memcpy(&value, m_rest.data(), sizeof value);
        m_rest.remove_prefix(sizeof value);
        return true;
    }

    [[nodiscard]] bool GetText(std::string& text);

private:
    std::string_view m_rest;
};

}  // namespace vexp2p::StateFile
