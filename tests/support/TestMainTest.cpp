// The tests' main, seen from outside: TestMainSample run whole, a case at a time, sharded and failing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/support/Process.h"

namespace {

using namespace std::chrono_literals;
using support::Command;
using testing::HasSubstr;
using testing::Not;

struct Outcome {
    int status = -1;
    std::string output;  // its standard output, then its errors
    int pid = 0;
};

// Runs TestMainSample with `arguments`, after NAME=VALUE pairs for its environment.
Outcome RunSample(const Command& arguments, const Command& environment = {}) {
    Command command = {"env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(TEST_MAIN_SAMPLE);
    command.insert(command.end(), arguments.begin(), arguments.end());
    support::Process process(command);
    process.CloseInput();
    const std::optional<int> status = process.Wait(60s);
    return {status.value_or(-1), process.Output() + process.Errors(), process.Pid()};
}

// The cases that gtest announces as it starts them.
std::set<std::string> RanCases(const std::string& output) {
    constexpr std::string_view kRun = "[ RUN      ] ";
    std::set<std::string> cases;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kRun)) {
            cases.insert(line.substr(kRun.size()));
        }
    }
    return cases;
}

// The cases that gtest itself lists for `filter`, but for the disabled ones, which it lists and does not run.
std::set<std::string> ListedCases(const Command& filter) {
    Command arguments = filter;
    arguments.emplace_back("--gtest_list_tests");
    const Outcome listing = RunSample(arguments);
    EXPECT_EQ(listing.status, 0) << listing.output;
    std::set<std::string> cases;
    std::istringstream lines(listing.output);
    std::string suite;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;  // the rest is the parameter
        if (line.starts_with(" ")) {
            if (name.find("DISABLED_") == std::string::npos) {
                cases.insert(suite + name);
            }
        } else {
            suite = name;  // "Suite."
        }
    }
    return cases;
}

TEST(TestMain, RunsWhatGtestListsEachCaseInAProcessOfItsOwn) {
    const std::vector<Command> filters = {
        {},                                          // all: several suites, one of them parameterised
        {"--gtest_filter=Numbers/*"},                // a parameterised suite by its prefix
        {"--gtest_filter=*/1:Sample.F*"},            // a list, across suites
        {"--gtest_filter=-Sample.*"},                // leaving out only
        {"--gtest_filter=*.S?????:Broken.*"},        // one case and disabled ones, so it runs in this process
        {"--gtest_filter=Sample.*-*Second:*Skips"},  // one case left
        {"--gtest_filter=Broken.*"},                 // none but disabled ones
    };
    for (const Command& filter : filters) {
        SCOPED_TRACE(filter.empty() ? "no filter" : filter[0]);
        const Outcome run = RunSample(filter);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(RanCases(run.output), ListedCases(filter));
    }
}

TEST(TestMain, SummarisesTheChildren) {
    const Outcome run = RunSample({});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("[==========] Running 5 tests from 2 test suites, each in a process of its own.\n"));
    EXPECT_THAT(run.output, HasSubstr("[==========] 5 tests from 2 test suites ran. ("));
    EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 4 tests.\n"
                                      "[  SKIPPED ] 1 test, listed below:\n"
                                      "[  SKIPPED ] Sample.Skips\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
}

TEST(TestMain, RunsOneCaseInItsOwnProcess) {
    for (const char* filter : {"--gtest_filter=Sample.First", "--gtest_filter=Sample.F*:Broken.*"}) {
        const Outcome run = RunSample({filter});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_THAT(run.output, HasSubstr("ran in process " + std::to_string(run.pid) + "\n"));
    }
}

TEST(TestMain, DealsEachShardItsOwnCases) {
    std::set<std::string> all;
    for (const char* index : {"GTEST_SHARD_INDEX=0", "GTEST_SHARD_INDEX=1"}) {
        SCOPED_TRACE(index);
        const Outcome run = RunSample({}, {"GTEST_TOTAL_SHARDS=2", index});
        EXPECT_EQ(run.status, 0) << run.output;
        const std::set<std::string> shard = RanCases(run.output);
        EXPECT_FALSE(shard.empty());
        for (const std::string& name : shard) {
            EXPECT_TRUE(all.insert(name).second) << name << " ran in both shards";
        }
    }
    EXPECT_EQ(all, ListedCases({}));
}

TEST(TestMain, NamesEachFailureWithItsReason) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunSample({"--gtest_filter=Broken.*:Sample.First", "--gtest_also_run_disabled_tests"},
                                  {"DRAVOMIX_TEST_TIMEOUT=1"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test.\n"
                                      "[  FAILED  ] 3 tests, listed below:\n"
                                      "[  FAILED  ] Broken.DISABLED_Fails\n"
                                      "[  FAILED  ] Broken.DISABLED_Aborts (killed by signal 6, Aborted)\n"
                                      "[  FAILED  ] Broken.DISABLED_Hangs (timed out after 1 s)\n"
                                      "\n"
                                      " 3 FAILED TESTS\n"));
    EXPECT_THAT(run.output, HasSubstr("on purpose"));  // the child's own report passes through
}

}  // namespace
