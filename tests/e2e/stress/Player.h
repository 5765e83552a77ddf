#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "tests/e2e/stress/Catalog.h"

namespace stress {

// Bytes that were read and found right, and bytes that the tasks that were read had exchanged with peers.
struct Tally {
    int64_t film = 0;
    int64_t live = 0;
    int64_t loop = 0;
    int64_t fromPeers = 0;
    int64_t toPeers = 0;

    Tally& operator+=(const Tally& more);
    bool HasEveryKind() const { return film > 0 && live > 0 && loop > 0; }
    std::string ToString() const;
};

// Plays through the exports and fails the test at a wrong byte. Errors are no failure here: other threads may be
// pulling the engine from under it. One thread at a time.
class Player {
public:
    // `patience` is how long it waits for one answer.
    Player(const Catalog& catalog, const testbed::ScriptedHttpServer& cdn, Dice& dice,
           std::chrono::milliseconds patience)
        : m_catalog(catalog), m_cdn(cdn), m_dice(dice), m_patience(patience) {}

    const Tally& GetTally() const { return m_tally; }

    // Creates and starts a task. No id is ever asked for twice, so none can come to name another title.
    int Start(const Title& title, int type);

    // The numbers in the task's playlist.
    std::vector<int> List(int id);

    // True when the segment was read from `offset` to its end. `title` is null for the loop channel.
    bool Read(int id, const Title* title, int number, int offset = 0);

    // A byte count from the task's statistics.
    static int64_t Figure(int id, const std::string& name);

    // One visit, at random. Only one player may watch the loop channel, whose numbers begin anew with new tasks.
    void WatchFilm();
    void WatchLive();
    void WatchLoop();

private:
    int Await(const std::function<int()>& ask) const;
    void Watch(int id, const Title* title);
    void ReadStream(int id, const Title& title);
    void Count(const Title* title, int bytes);

    const Catalog& m_catalog;
    const testbed::ScriptedHttpServer& m_cdn;
    Dice& m_dice;
    const std::chrono::milliseconds m_patience;
    std::vector<char> m_buffer = std::vector<char>(128 * size_t{1024});
    Tally m_tally;
};

}  // namespace stress
