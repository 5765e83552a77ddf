/*
 * Wraps one small random engine, seeded from a pair of numbers so that one seed yields many
 * repeatable sequences, in helpers that all draw through Below.
 */
#pragma once

#include <chrono>
#include <initializer_list>
#include <iterator>
#include <random>
#include <thread>

namespace stress {

// One thread's share of the run's randomness.
class Dice {
public:
    Dice(unsigned seed, unsigned stream) {
        std::seed_seq both{seed, stream};
        m_engine.seed(both);
    }

    // From 0 to `count` - 1.
    int Below(size_t count) { return static_cast<int>(m_engine() % count); }
    bool OneIn(size_t count) { return Below(count) == 0; }

    // The result refers into `choices`, which must not be empty; from a temporary, copy the
    // element within the same expression.
    const auto& Pick(const auto& choices) { return *std::next(std::begin(choices), Below(std::size(choices))); }
    int Pick(std::initializer_list<int> choices) { return choices.begin()[Below(choices.size())]; }

    void Pause(int maxMs) { std::this_thread::sleep_for(std::chrono::microseconds(Below(maxMs * size_t{1000}))); }

private:
    std::minstd_rand m_engine;
};

}  // namespace stress
