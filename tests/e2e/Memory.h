// What an engine's process takes from the system.
#pragma once

#include <sys/types.h>

#include <string>

#include "publiclib/Numbers.h"
#include "publiclib/Text.h"
#include "tests/support/Support.h"

namespace harness {

// A sanitizer keeps shadow memory for every page that the engine touches, and freed blocks for a while, so under one
// the process takes about twice what the engine holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kToolFactor = 2;
#else
inline constexpr int kToolFactor = 1;
#endif

// A size from /proc/PID/status, such as "VmRSS:" or "VmHWM:" (the peak of it).
inline double StatusMiB(pid_t process, const std::string& name) {
    const std::string status = support::ReadFile(publiclib::Format("/proc/%d/status", process));
    return std::stod(status.substr(status.find(name) + name.size())) / publiclib::kKiB;
}

}  // namespace harness
