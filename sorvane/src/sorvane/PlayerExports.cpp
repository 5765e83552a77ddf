// The exports through which the player gets its data, and those that concern the task it is reading.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "Global/GlobalInfo.h"
#include "Utils/FunctionChecker.h"
#include "Utils/Logger.h"
#include "sorvane.h"
#include "sorvane/ApiGuard.h"

using namespace vexp2p;

namespace {

// The task of the player's last read.
std::atomic<int> currentPlayTask = kNoTaskID;

bool IsBadRead(int taskId, const char* buf, int len) {
    return taskId < 1 || buf == nullptr || len < 1;
}

// Holds one text for each thread, until that thread replaces it or ends (a GetInstance singleton).
class TextPerThread {
public:
    TextPerThread() : m_hasKey(pthread_key_create(&m_key, std::free) == 0) {}

    // The empty text when the system has no room.
    const char* Keep(const std::string& text) const {
        if (!m_hasKey) {
            return "";
        }
        void* const old = pthread_getspecific(m_key);
        char* const copy = strdup(text.c_str());
        if (copy == nullptr || pthread_setspecific(m_key, copy) != 0) {
            std::free(copy);
            return "";
        }
        std::free(old);
        return copy;
    }

private:
    pthread_key_t m_key{};
    const bool m_hasKey;
};

}  // namespace

int VEXP2P_GetM3U8(int taskId, char* buf, int len) {
    if (IsBadRead(taskId, buf, len)) {
        return VEXP2P_ERR_NO_TASK;
    }
    return WithEngine(VEXP2P_ERR_NO_TASK, [&] { return Tasks().GetM3U8(taskId, std::span(buf, len)); });
}

int VEXP2P_GetTsSize(int taskId, const char* name) {
    if (taskId < 1 || name == nullptr) {
        return VEXP2P_ERR_NO_TASK;
    }
    return WithEngine(VEXP2P_ERR_NO_TASK, [&] { return Tasks().GetTsSize(taskId, SegmentName::Parse(name)); });
}

int VEXP2P_ReadTsData(int taskId, const char* name, int offset, char* buf, int len) {
    // No byte is ever there before the start, so "ask again" would be asked for ever.
    if (IsBadRead(taskId, buf, len) || name == nullptr || offset < 0) {
        return VEXP2P_ERR_NO_TASK;
    }
    currentPlayTask = taskId;
    return WithEngine(VEXP2P_ERR_NO_TASK, [&] {
        return Tasks().ReadTsData(taskId, SegmentName::Parse(name), offset, std::span(buf, len));
    });
}

int VEXP2P_GetMediaData(int taskId, char* buf, int len) {
    if (IsBadRead(taskId, buf, len)) {
        return VEXP2P_ERR_NO_TASK;
    }
    currentPlayTask = taskId;
    return WithEngine(VEXP2P_ERR_NO_TASK,
                      [&] { return Tasks().Ask(taskId, 0, &CTask::ReadData, std::span(buf, len)); });
}

void VEXP2P_CloseRequest(int taskId, const char* name) {
    const FunctionChecker trace(__func__);
    WithEngine([&] {
        const auto segment = name != nullptr ? std::optional(SegmentName::Parse(name)) : std::nullopt;
        Tasks().Tell(taskId, &CTask::CloseRequest, segment);
    });
}

void VEXP2P_SetPlayerState(int state) {
    LOG_INFO("eState: %d", state);
    GlobalInfo::PlayerState = state;
    WithEngine([&] { Tasks().Tell(currentPlayTask, &CTask::SetPlayerState, state); });
}

const char* VEXP2P_GetCurrentPlayCDNURL() {
    const FunctionChecker trace(__func__);
    const publiclib::TryLocker lock(TheEngine().GetLock());
    if (!lock) {
        LOG_INFO("try lock failed.");
        return "";
    }
    return Guarded(Needs::Engine, "", [] {
        return publiclib::GetInstance<TextPerThread>()->Keep(Tasks().GetCurrentPlayCDNURL(currentPlayTask));
    });
}
