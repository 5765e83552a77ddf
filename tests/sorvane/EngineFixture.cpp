/*
 * Runs the engine against a scripted HTTP server in the same process. Publishing stores one
 * handler per path, the server's requests look the handlers up, and the reading helpers poll the
 * engine's exports until an answer is there. Engine events arrive through a static callback and
 * are queued as text until a test takes them. Handlers and events share one mutex, since requests,
 * events and the test can be on different threads.
 */
#include "tests/sorvane/EngineFixture.h"

#include <utility>

#include "publiclib/Text.h"

using testbed::HttpExchange;

namespace {

// A timeout is recorded as a test failure and VEXP2P_NOT_YET is returned, so the caller still gets
// a value.
int Await(const std::function<int()>& ask) {
    int result = VEXP2P_NOT_YET;
    EXPECT_TRUE(support::WaitUntil([&] { return (result = ask()) != VEXP2P_NOT_YET; }));
    return result;
}

}  // namespace

// The server is the last member, so the mutex and the handler map exist before it starts and
// outlive it.
EngineFixture::EngineFixture() : m_cdn([this](HttpExchange& exchange) { Answer(exchange); }) {
    VEXP2P_SetLogFunc(support::CaptureLog);
    VEXP2P_SetCallbackFunc(OnEvent, this);
    VEXP2P_Init(nullptr);
}

// The callback stays set until Uninit returns, so an event raised during shutdown still finds a
// live fixture.
EngineFixture::~EngineFixture() {
    VEXP2P_Uninit();
    VEXP2P_SetCallbackFunc(nullptr, nullptr);
}

std::string EngineFixture::Publish(const std::string& name, int segments, const std::string& tags, bool hasEnd) {
    std::string list = publiclib::Format("#EXTM3U\n#EXT-X-TARGETDURATION:%d\n", kSegmentSeconds) + tags;
    for (int i = 0; i < segments; ++i) {
        list += publiclib::Format("#EXTINF:%d,\ns%d.ts\n", kSegmentSeconds, i);
        Script("/" + name + "/s" + TsName(i), [=](HttpExchange& exchange) { exchange.Serve(Segment(name, i)); });
    }
    list += hasEnd ? "#EXT-X-ENDLIST\n" : "";
    Script("/" + name + "/list.m3u8", [=](HttpExchange& exchange) { exchange.Serve(list); });
    return UrlOf(name);
}

void EngineFixture::Script(const std::string& path, testbed::ScriptedHttpServer::Handler handler) {
    const std::lock_guard lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

void EngineFixture::Answer(HttpExchange& exchange) {
    std::unique_lock lock(m_mutex);
    // The handler is copied and the lock released before the call, so a slow handler holds up
    // neither other requests nor Script. An unknown path yields an empty function and thus a 404.
    const auto handler = m_handlers[exchange.request.path];
    lock.unlock();
    handler ? handler(exchange) : exchange.Reply(404);
}

std::string EngineFixture::Segment(const std::string& name, int index) {
    return support::RandomBytes(kSegmentSize, static_cast<unsigned>(std::hash<std::string>()(name + TsName(index))));
}

int EngineFixture::Play(const std::string& name, int playId, int type) {
    const int id = VEXP2P_NewTaskByUrl(playId, 0, type, name.c_str(), "hd", UrlOf(name).c_str());
    EXPECT_EQ(VEXP2P_StartTask(id), 1);
    return id;
}

std::string EngineFixture::Playlist(int id) {
    std::string text(4096, '\0');
    const int length = Await([&] { return VEXP2P_GetM3U8(id, text.data(), static_cast<int>(text.size())); });
    return length > 0 ? text.substr(0, length) : Error(length);
}

int EngineFixture::Size(int id, int number) {
    return Await([&] { return VEXP2P_GetTsSize(id, TsName(number).c_str()); });
}

std::string EngineFixture::ReadFrom(int id, int number, int offset, int end) {
    std::string bytes(end, '\0');
    // One call may deliver less than was asked for, so the loop goes on from where it stopped. A
    // count of 0 also ends it, as "error 0".
    for (int at = offset; at < end;) {
        const int count =
            Await([&] { return VEXP2P_ReadTsData(id, TsName(number).c_str(), at, &bytes[at], end - at); });
        if (count <= 0) {
            return Error(count);
        }
        at += count;
    }
    return bytes.substr(offset);
}

std::string EngineFixture::Read(int id, int number) {
    const int size = Size(id, number);
    return size > 0 ? ReadFrom(id, number, 0, size) : Error(size);
}

std::vector<std::string> EngineFixture::TakeEvents() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
}

int EngineFixture::OnEvent(void* param, int taskId, int msg, void* wParam, void* /*lParam*/) {
    // From this message number on, wParam points to text; below it, the pointer itself carries a
    // number. So "209 1 film" and "4 10000001 0" are both possible entries.
    const bool isText = msg >= VEXP2P_EVENT_LOOP_DOWNLOADED;
    const int number = static_cast<int>(reinterpret_cast<intptr_t>(wParam));
    if (!isText) {
        // As the Java layer does, from inside the call that raised the event.
        VEXP2P_SetGlobalErrorCode(taskId, number);
    }
    auto& self = *static_cast<EngineFixture*>(param);
    const std::lock_guard lock(self.m_mutex);
    self.m_events.push_back(publiclib::Format("%d %d ", msg, taskId) +
                            (isText ? static_cast<const char*>(wParam) : std::to_string(number)));
    return 0;
}
