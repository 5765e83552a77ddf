// What an application does to the engine besides playing.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/stress/Dice.h"

namespace stress {

// Sets the engine's numbers and switches to values that nobody should, and back. Any thread.
class SettingsMeddler {
public:
    // Takes the settings as they are now for the sound ones.
    SettingsMeddler();

    void SpoilOne(Dice& dice) const;
    void Restore() const;

private:
    std::vector<std::string> m_numbers;
    std::vector<std::string> m_switches;
    std::string m_sound;  // JSON
};

// One call, or a pair with a pause between, that stops, deletes or restarts things under the players.
void Disrupt(Dice& dice, const std::string& settings);

// One round of the calls that an application makes at any time, on tasks that may or may not exist.
void Poll(Dice& dice);

}  // namespace stress
