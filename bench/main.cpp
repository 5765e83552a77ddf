// dravomix-bench [ROW...]: prints the benchmark table, or the named rows of it, as Markdown.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string_view>
#include <vector>

#include "bench/Rows.h"

namespace {

using bench::Row;

struct Benchmark {
    std::string_view name;
    Row (*run)();
    std::launch launch;  // deferred: alone on the machine; async: beside the others of its kind, at the end
};

constexpr Benchmark kBenchmarks[] = {
    {"serving", bench::ServingThroughput, std::launch::deferred},
    {"start", bench::StartDelay, std::launch::deferred},
    {"peer", bench::PeerCpu, std::launch::deferred},
    {"idle", bench::IdleCpu, std::launch::deferred},
    {"memory", bench::PeakMemory, std::launch::async},
    {"memory-peer", bench::PeakMemoryWithStranger, std::launch::async},
    {"live-list", bench::LongLiveList, std::launch::async},
    {"vod", bench::VodAudience, std::launch::async},
    {"live", bench::LiveAudience, std::launch::async},
};

void Print(int table, const Row& row) {
    dprintf(table, "| %s | %s | %s | %s |\n", row.what.c_str(), row.against.c_str(), row.target.c_str(),
            row.measured.c_str());
}

void PrintTable(int table, const std::vector<std::string_view>& names) {
    Print(table, {"what", "against", "target", "measured"});
    Print(table, {"---", "---", "---", "---"});
    std::vector<std::future<Row>> running;
    for (const Benchmark& benchmark : kBenchmarks) {
        if (!names.empty() && std::ranges::count(names, benchmark.name) == 0) {
            continue;
        }
        if (benchmark.launch == std::launch::deferred) {
            Print(table, benchmark.run());
        } else {
            running.push_back(std::async(benchmark.launch, benchmark.run));
        }
    }
    for (std::future<Row>& row : running) {
        Print(table, row.get());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> names(argv + 1, argv + argc);
    for (const std::string_view name : names) {
        if (std::ranges::count(kBenchmarks, name, &Benchmark::name) == 0) {
            std::fputs("usage: dravomix-bench [serving|start|peer|idle|memory|memory-peer|live-list|vod|live]...\n",
                       stderr);
            return 2;
        }
    }
    // An engine in this process prints to standard output.
    const int table = dup(STDOUT_FILENO);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    try {
        PrintTable(table, names);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dravomix-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
