// Stands in for the four engine calls that the local server makes; link it in place of the engine.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct FakeEngine {
    static constexpr int kTask = 7;  // any other id is no task

    struct Segment {
        std::string bytes;
        size_t stored = std::string::npos;  // how much of it can be read
        int beyondStored = 0;               // the answer to a read of the rest
        std::optional<int> sizeAnswer;      // in place of the size
        bool throws = false;
    };

    void Reset() { *this = {}; }

    std::string playlist;  // empty: not there yet
    std::map<std::string, Segment> segments;

    int playlistRequests = 0;
    int sizeRequests = 0;
    size_t bytesRead = 0;
    std::vector<std::string> closedRequests;
};

// The fake, locked until the end of the expression: Engine()->playlist = "...";
class Engine {
public:
    Engine();
    FakeEngine* operator->() const;

private:
    std::unique_lock<std::mutex> m_lock;
};
