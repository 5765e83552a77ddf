#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sorvane.h"
#include "testbed/ScriptedHttpServer.h"
#include "tests/support/Support.h"

// A running engine, driven through its exports, and a CDN with the videos that a test publishes.
class EngineFixture : public testing::Test {
protected:
    static constexpr int kSegmentSize = 200 * 1024 + 100;
    static constexpr int kSegmentSeconds = 10;

    EngineFixture();
    ~EngineFixture() override;

    // Publishes "/<name>/list.m3u8" and its segments "/<name>/s<index>.ts", and answers the playlist's URL.
    std::string Publish(const std::string& name, int segments, const std::string& tags = "", bool hasEnd = true);
    // Answers the requests for `path` in place of what was published.
    void Script(const std::string& path, testbed::ScriptedHttpServer::Handler handler);
    static std::string Segment(const std::string& name, int index);

    // A started task for the video `name`.
    int Play(const std::string& name, int playId = 0, int type = VEXP2P_TASK_VOD);

    // Each asks again while the answer is VEXP2P_NOT_YET. A failure is answered as "error <result>".
    static std::string Playlist(int id);
    static int Size(int id, int number);
    static std::string ReadFrom(int id, int number, int offset, int end);
    static std::string Read(int id, int number);

    // The events so far, each as "<msg> <task id> <wParam>", which are then forgotten.
    std::vector<std::string> TakeEvents();

    std::string UrlOf(const std::string& name) const { return m_cdn.Url("/" + name + "/list.m3u8"); }
    int CountRequests(const std::string& part) const { return m_cdn.CountRequests(part); }
    int OpenConnections() const { return m_cdn.OpenConnections(); }

private:
    static int OnEvent(void* param, int taskId, int msg, void* wParam, void* lParam);
    void Answer(testbed::HttpExchange& exchange);

    std::mutex m_mutex;  // guards the two members below
    std::map<std::string, testbed::ScriptedHttpServer::Handler> m_handlers;
    std::vector<std::string> m_events;
    testbed::ScriptedHttpServer m_cdn;
};

inline std::string Error(int result) {
    return "error " + std::to_string(result);
}

inline std::string TsName(int number) {
    return std::to_string(number) + ".ts";
}
