// What an engine's process takes from the system.
#pragma once

#include <sys/types.h>

#include <string>

#include "publiclib/Numbers.h"
#include "publiclib/Text.h"
#include "tests/support/Support.h"

namespace harness {

// A size from /proc/PID/status, such as "VmRSS:" or "VmHWM:" (the peak of it).
inline double StatusMiB(pid_t process, const std::string& name) {
    const std::string status = support::ReadFile(publiclib::Format("/proc/%d/status", process));
    return std::stod(status.substr(status.find(name) + name.size())) / publiclib::kKiB;
}

}  // namespace harness
