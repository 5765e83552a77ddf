#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kRounds = 5;

double Median(std::vector<double> values);
// "LEAST to MOST" of `values`, each with `format`: the spread that a median hides.
std::string Spread(const std::vector<double>& values, const char* format = "%.2f");

// Medians over rounds that each measure both sides, so that a drift of the machine meets both alike.
struct Comparison {
    double ours = 0;
    double theirs = 0;
    double ratio = 0;
    std::vector<double> ourValues;  // each round's
    std::vector<double> theirValues;
    std::vector<double> ratios;
};
Comparison Compare(int rounds, const std::function<double()>& ours, const std::function<double()>& theirs);

double WallMs();
// Of all threads, user and system. Process 0 is this one.
double CpuMs(pid_t process);
// A size from /proc/PID/status, such as "VmRSS:".
double StatusMiB(pid_t process, const std::string& name);

void Require(bool condition, const std::string& complaint);

}  // namespace bench
