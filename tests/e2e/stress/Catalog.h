// What there is to watch, and a CDN that serves it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testbed/ScriptedHttpServer.h"
#include "tests/e2e/stress/Dice.h"

namespace stress {

struct Title {
    enum class Kind { Film, LoopClip, Live };

    std::string name;
    Kind kind = Kind::Film;
    int firstSequence = 0;
    std::vector<std::string> segments{};  // a live stream repeats them without end
    std::vector<std::string> tags{};      // for each segment of a live stream

    // Empty when the title has no such segment.
    std::string_view Segment(int sequence) const;
    // A live one moves on with the engine's clock.
    std::string Playlist() const;
    // Two mirrors on that server.
    std::string Urls(const testbed::ScriptedHttpServer& cdn) const;
};

// The same in every run. No two segments are of one size. Any thread.
class Catalog {
public:
    Catalog();

    const std::vector<Title>& All() const { return m_titles; }
    std::vector<const Title*> OfKind(Title::Kind kind) const;

    // Empty when no loop clip has a segment of that size.
    std::string_view LoopSegmentOfSize(int size) const;

    void ServeWell(testbed::HttpExchange& exchange) const;
    // Often fails, in one of many ways, but never passes wrong bytes off as right ones.
    void ServeBadly(testbed::HttpExchange& exchange, Dice dice) const;

private:
    std::string Content(const std::string& path) const;

    std::vector<Title> m_titles;
};

}  // namespace stress
