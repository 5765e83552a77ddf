// The main of every test binary.
//
// Every case must start in a fresh process: the engine's singletons, its settings and its threads never go away, so a
// case run after another inherits what that one left. ctest runs each case on its own (--gtest_filter=Suite.Case), and
// this main keeps the rule when a binary is run by hand:
//
//   one case selected          it runs here, in this process, so a debugger on the binary debugs the real case;
//   --gtest_list_tests, --help gtest answers, as ever;
//   more than one              each runs in a child of its own, one after another, whose output passes straight
//                              through; then one summary, in gtest's words, and a failure status if any case failed.
//
// A child is /proc/self/exe started afresh (fork and at once exec), with this process's arguments and
// --gtest_filter=Suite.Case added last, so it begins with fresh singletons and none of this process's threads or
// memory; a fork without exec would copy them, and the sanitizers cannot follow that. The filter, the disabled and the
// sharding flags select the cases as gtest would (CaseSelection.h), the sharding variables are not passed on, and every
// other flag is, so --gtest_repeat or --gtest_break_on_failure apply within each child. A child that a signal ends, or
// that runs longer than DRAVOMIX_TEST_TIMEOUT seconds (the environment may shorten or lengthen it), has failed; the
// summary gives the reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/CaseSelection.h"

namespace {

using support::TestCase;

// A child is told that it is one, so that it can say what became of its case beyond passing or failing.
constexpr char kChildVariable[] = "DRAVOMIX_TEST_CHILD";
// A child's exit status besides gtest's 0 and 1.
constexpr int kSkipped = 3;
constexpr int kNothingRan = 4;
constexpr int kCannotExecute = 127;

std::vector<TestCase> AllCases() {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::vector<TestCase> cases;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            cases.push_back({suite.name(), suite.GetTestInfo(j)->name()});
        }
    }
    return cases;
}

// gtest prints its help from InitGoogleTest and runs nothing after it. It asks for help on --help, and on any flag
// with its prefix that it does not know; those are the ones it leaves in the arguments.
bool AskedForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument.starts_with("--gtest") || argument.starts_with("-gtest") ||
            argument.starts_with("/gtest")) {
            return true;
        }
    }
    return false;
}

// Runs the one case that the parent named, and tells it whether the case ran, passed, was skipped or failed: a child
// that selects nothing, for whatever reason, has not passed.
int RunAsChild() {
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() != 1) {
        return kNothingRan;
    }
    if (status == 0 && unit.skipped_test_count() == 1) {
        return kSkipped;
    }
    return status;
}

int TimeoutSeconds() {
    const char* text = std::getenv("DRAVOMIX_TEST_TIMEOUT");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : DRAVOMIX_TEST_TIMEOUT;
}

bool UseColour() {
    const std::string colour = GTEST_FLAG_GET(color);
    if (colour == "auto") {
        const char* term = std::getenv("TERM");
        return isatty(STDOUT_FILENO) != 0 && term != nullptr && std::strcmp(term, "dumb") != 0;
    }
    return colour == "yes" || colour == "true" || colour == "t" || colour == "1";
}

// One line in gtest's layout: "[  PASSED  ] 3 tests.", the tag green, red or plain.
void PrintTagged(const char* colour, const char* tag, const std::string& text) {
    static const bool kColour = UseColour();
    if (kColour) {
        std::printf("\033[0;%sm[%s]\033[m %s\n", colour, tag, text.c_str());
    } else {
        std::printf("[%s] %s\n", tag, text.c_str());
    }
}
constexpr char kGreen[] = "32";
constexpr char kRed[] = "31";

std::string Count(size_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

struct Outcome {
    enum Kind { Passed, Skipped, Failed } kind;
    std::string reason;  // why it failed, when gtest in the child has not already said it
};

// False when `child` still runs after `limit`. It does not reap the child.
bool WaitForExit(pid_t child, std::chrono::seconds limit) {
    // By the system call: the C library's header for it is not ready for C++.
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (descriptor < 0) {
        return true;  // a kernel without process descriptors: the caller waits for as long as it takes
    }
    pollfd ready{.fd = descriptor, .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    for (std::chrono::milliseconds left = limit; !ended && left.count() > 0;) {
        // A signal that this process survives ends a poll early; the next one waits for the rest.
        ended = poll(&ready, 1, static_cast<int>(left.count())) > 0;
        left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    }
    close(descriptor);
    return ended;
}

// Starts /proc/self/exe with `arguments` and waits for it. Nothing but system calls between fork and exec: this
// process may hold locks that a copy of it could never release.
Outcome RunChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return {Outcome::Failed, std::string("cannot start a process: ") + std::strerror(errno)};
    }
    if (child == 0) {
        // Ends with this process, so that an interrupted run leaves no case behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == parent) {
            execv("/proc/self/exe", argv.data());
        }
        _exit(kCannotExecute);
    }

    const int seconds = TimeoutSeconds();
    const bool ended = WaitForExit(child, std::chrono::seconds(seconds));
    if (!ended) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    if (!ended) {
        return {Outcome::Failed, "timed out after " + std::to_string(seconds) + " s"};
    }
    if (WIFSIGNALED(status)) {
        return {Outcome::Failed,
                "killed by signal " + std::to_string(WTERMSIG(status)) + ", " + strsignal(WTERMSIG(status))};
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return {Outcome::Passed, ""};
        case kSkipped:
            return {Outcome::Skipped, ""};
        case 1:
            return {Outcome::Failed, ""};  // gtest or a sanitizer has said why
        case kNothingRan:
            return {Outcome::Failed, "the filter selected nothing in the child"};
        case kCannotExecute:
            return {Outcome::Failed, "cannot execute /proc/self/exe"};
        default:
            return {Outcome::Failed, "exit status " + std::to_string(WEXITSTATUS(status))};
    }
}

int CountSuites(const std::vector<TestCase>& cases) {
    int suites = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        suites += i == 0 || cases[i].suite != cases[i - 1].suite;
    }
    return suites;
}

int RunEachInAChild(const std::vector<std::string>& arguments, const std::vector<TestCase>& cases) {
    // The parent has already dealt this shard its cases; a child that saw the variables would deal again.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    setenv(kChildVariable, "1", 1);

    const std::string suites = Count(static_cast<size_t>(CountSuites(cases)), "test suite");
    PrintTagged(kGreen, "==========",
                "Running " + Count(cases.size(), "test") + " from " + suites + ", each in a process of its own.");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
    size_t ran = 0;
    for (const TestCase& testCase : cases) {
        std::vector<std::string> childArguments = arguments;
        childArguments.push_back("--gtest_filter=" + testCase.FullName());
        const Outcome outcome = RunChild(childArguments);
        ++ran;
        if (outcome.kind == Outcome::Skipped) {
            skipped.push_back(testCase.FullName());
        } else if (outcome.kind == Outcome::Failed) {
            failed.push_back(testCase.FullName() + (outcome.reason.empty() ? "" : " (" + outcome.reason + ")"));
            if (!outcome.reason.empty()) {
                PrintTagged(kRed, "  FAILED  ", failed.back());
            }
            if (GTEST_FLAG_GET(fail_fast)) {
                break;
            }
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    std::printf("\n");
    PrintTagged(kGreen, "==========",
                Count(ran, "test") + " from " + suites + " ran. (" + std::to_string(elapsed.count()) + " ms total)");
    PrintTagged(kGreen, "  PASSED  ", Count(ran - skipped.size() - failed.size(), "test") + ".");
    if (!skipped.empty()) {
        PrintTagged(kGreen, "  SKIPPED ", Count(skipped.size(), "test") + ", listed below:");
        for (const std::string& name : skipped) {
            PrintTagged(kGreen, "  SKIPPED ", name);
        }
    }
    if (!failed.empty()) {
        PrintTagged(kRed, "  FAILED  ", Count(failed.size(), "test") + ", listed below:");
        for (const std::string& name : failed) {
            PrintTagged(kRed, "  FAILED  ", name);
        }
        std::printf("\n%2zu FAILED %s\n", failed.size(), failed.size() == 1 ? "TEST" : "TESTS");
    }
    if (ran < cases.size()) {
        std::printf("%zu of %s not run after the first failure (--gtest_fail_fast).\n", cases.size() - ran,
                    Count(cases.size(), "test").c_str());
    }
    std::fflush(stdout);
    return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    testing::InitGoogleMock(&argc, argv);

    if (std::getenv(kChildVariable) != nullptr) {
        // Not for the processes that the case itself may start.
        unsetenv(kChildVariable);
        return RunAsChild();
    }
    const std::optional<support::Shard> shard = support::ShardFromEnvironment();
    if (GTEST_FLAG_GET(list_tests) || AskedForHelp(argc, argv) || !shard) {
        return RUN_ALL_TESTS();  // lists, or does nothing after the help, or reports the sharding variables
    }
    const std::vector<TestCase> cases =
        support::SelectCases(AllCases(), GTEST_FLAG_GET(filter), GTEST_FLAG_GET(also_run_disabled_tests), *shard);
    if (cases.size() <= 1) {
        return RUN_ALL_TESTS();
    }
    return RunEachInAChild(arguments, cases);
}
