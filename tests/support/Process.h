#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Support.h"

namespace support {

using Command = std::vector<std::string>;

// A child process, started in the calling thread's network namespace. It is killed at the end of the scope, and also
// when the thread that started it ends. Programs are looked for on the PATH and in /usr/sbin.
class Process {
public:
    // Throws when the program is not installed.
    explicit Process(const Command& command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int signal) const;

    void Write(std::string_view input) const;
    void CloseInput() { m_input.Close(); }

    // What it has written so far.
    std::string Output() const { return ReadFile(m_files / "out"); }
    std::string Errors() const { return ReadFile(m_files / "err"); }

    // The exit status, or 128 plus the signal that ended it; nothing when it still runs after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit = 120s);
    bool IsRunning() { return !Wait(0ms); }

private:
    TempDir m_files;
    publiclib::Descriptor m_input;
    pid_t m_pid = 0;
    std::optional<int> m_status;
};

// Runs a command to its end and answers its output. Throws, with its errors, unless it succeeds.
std::string Run(const Command& command, std::chrono::milliseconds limit = 120s);

}  // namespace support
