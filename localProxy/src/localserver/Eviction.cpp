#include "localProxy/src/localserver/Eviction.h"

#include <tuple>

namespace localproxy::eviction {

Activity Standing::ActivityAt(uint64_t now) const {
    if (unsentBytes > 0 || phase == Phase::Answering) {
        // With nothing left unsent, the client holds all that it was given and we are the slow side.
        const bool hasTakenOfLate = takenAt && now < *takenAt + static_cast<uint64_t>(kTakingTime.count());
        return unsentBytes == 0 || hasTakenOfLate ? Activity::Taking : Activity::Stalled;
    }
    switch (phase) {
        case Phase::Asking:
            return Activity::Asking;
        case Phase::AwaitingEngine:
            return Activity::Waiting;
        case Phase::Answering:
        case Phase::Answered:
            break;
    }
    return Activity::Idle;
}

std::optional<size_t> Choose(std::span<const Standing> standings, uint64_t now) {
    std::optional<size_t> chosen;
    std::tuple<Activity, uint64_t> chosenRank;
    for (size_t i = 0; i < standings.size(); ++i) {
        const std::tuple rank(standings[i].ActivityAt(now), standings[i].movedAt);
        if (std::get<Activity>(rank) != Activity::Taking && (!chosen || rank < chosenRank)) {
            chosen = i;
            chosenRank = rank;
        }
    }
    return chosen;
}

}  // namespace localproxy::eviction
