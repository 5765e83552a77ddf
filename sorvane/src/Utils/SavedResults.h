// Measurements that hold for one public address, as "stun.dat" and "uploadTest.dat" keep them: a 32-bit count and the
// records, or an empty file for none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Utils/StateFile.h"
#include "publiclib/Tick.h"

namespace vexp2p {

template <class Value>
struct SavedResult {
    Value value{};
    int64_t saveTime = 0;  // wall-clock seconds
    uint32_t ip = 0;

    bool IsOlderThan(int seconds) const { return saveTime < publiclib::Tick::GetWallTime() - seconds; }
};

template <class Value>
auto FindResult(const std::vector<SavedResult<Value>>& results, uint32_t ip) {
    return std::find_if(results.begin(), results.end(), [ip](const auto& one) { return one.ip == ip; });
}

// The complete records of the file. Nothing, with errno set, when it cannot be read.
template <class Value>
std::optional<std::vector<SavedResult<Value>>> LoadResults(const std::string& path) {
    const auto bytes = StateFile::Load(path);
    if (!bytes) {
        return std::nullopt;
    }
    StateFile::Reader file(*bytes);
    std::vector<SavedResult<Value>> results;
    if (uint32_t count = 0; file.Get(count)) {
        SavedResult<Value> one;
        while (results.size() < count && file.Get(one.value) && file.Get(one.saveTime) && file.Get(one.ip)) {
            results.push_back(one);
        }
    }
    return results;
}

template <class Value>
bool SaveResults(const std::string& path, const std::vector<SavedResult<Value>>& results) {
    StateFile::Writer file;
    if (!results.empty()) {
        file.Put(static_cast<uint32_t>(results.size()));
    }
    for (const SavedResult<Value>& one : results) {
        file.Put(one.value);
        file.Put(one.saveTime);
        file.Put(one.ip);
    }
    return StateFile::Save(path, file.Bytes());
}

}  // namespace vexp2p
