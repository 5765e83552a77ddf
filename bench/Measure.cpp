#include "bench/Measure.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "publiclib/Numbers.h"
#include "publiclib/Text.h"
#include "tests/support/Support.h"

namespace bench {
namespace {

double ReadClockMs(clockid_t clock) {
    timespec now{};
    Require(clock_gettime(clock, &now) == 0, "a clock cannot be read");
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.at(values.size() / 2);
}

std::string Spread(const std::vector<double>& values, const char* format) {
    const auto [least, most] = std::ranges::minmax(values);
    return publiclib::Format(format, least) + " to " + publiclib::Format(format, most);
}

Comparison Compare(int rounds, const std::function<double()>& ours, const std::function<double()>& theirs) {
    std::vector<double> ourValues;
    std::vector<double> theirValues;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        ourValues.push_back(ours());
        theirValues.push_back(theirs());
        ratios.push_back(ourValues.back() / theirValues.back());
    }
    return {Median(ourValues), Median(theirValues), Median(ratios), ourValues, theirValues, ratios};
}

double WallMs() {
    return ReadClockMs(CLOCK_MONOTONIC);
}

double CpuMs(pid_t process) {
    clockid_t clock = 0;
    Require(clock_getcpuclockid(process, &clock) == 0, "a process has gone");
    return ReadClockMs(clock);
}

double StatusMiB(pid_t process, const std::string& name) {
    const std::string status = support::ReadFile(publiclib::Format("/proc/%d/status", process));
    return std::stod(status.substr(status.find(name) + name.size())) / publiclib::kKiB;
}

void Require(bool condition, const std::string& complaint) {
    if (!condition) {
        throw std::runtime_error(complaint);
    }
}

}  // namespace bench
