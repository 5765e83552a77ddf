/*
 * Answers the engine's calls from one global FakeEngine, which tests fill and read through Engine.
 * Each call holds an Engine, and with it g_mutex, until it returns, so the server's thread and the
 * test's never see a half-made change.
 */
#include "tests/localProxy/FakeEngine.h"

#include <stdexcept>

#include "sorvane.h"

namespace {

std::mutex g_mutex;
FakeEngine g_engine;

// Call it with the lock held, and use the pointer no longer than that: it points into the shared
// map.
const FakeEngine::Segment* Find(int taskId, const std::string& name) {
    const auto found = g_engine.segments.find(name);
    return taskId == FakeEngine::kTask && found != g_engine.segments.end() ? &found->second : nullptr;
}

}  // namespace

// The mutex is not recursive, so one expression must not hold two Engines.
Engine::Engine() : m_lock(g_mutex) {}

FakeEngine* Engine::operator->() const {
    return &g_engine;
}

int VEXP2P_GetM3U8(int taskId, char* buf, int len) {
    const Engine engine;
    ++engine->playlistRequests;
    if (taskId != FakeEngine::kTask) {
        return VEXP2P_ERR_NO_TASK;
    }
    return std::ssize(engine->playlist) > len ? VEXP2P_ERR_TOO_SMALL
                                              : static_cast<int>(engine->playlist.copy(buf, len));
}

int VEXP2P_GetTsSize(int taskId, const char* name) {
    const Engine engine;
    ++engine->sizeRequests;
    const FakeEngine::Segment* segment = Find(taskId, name);
    if (segment != nullptr && segment->throws) {
        throw std::runtime_error("from the engine");
    }
    return segment != nullptr ? segment->sizeAnswer.value_or(segment->bytes.size()) : VEXP2P_ERR_NOT_LISTED;
}

int VEXP2P_ReadTsData(int taskId, const char* name, int offset, char* buf, int len) {
    const Engine engine;
    const FakeEngine::Segment* segment = Find(taskId, name);
    if (segment == nullptr) {
        return VEXP2P_ERR_NOT_LISTED;
    }
    const std::string_view stored = std::string_view(segment->bytes).substr(0, segment->stored);
    // With "abcdef" and stored 3, offset 3 gets beyondStored. The check also keeps copy() from
    // throwing on an offset past the end.
    if (offset >= std::ssize(stored)) {
        return segment->beyondStored;
    }
    const size_t count = stored.copy(buf, len, offset);
    engine->bytesRead += count;
    return static_cast<int>(count);
}

void VEXP2P_CloseRequest(int taskId, const char* name) {
    Engine()->closedRequests.push_back(std::to_string(taskId) + "/" + name);
}
