// The main of every test binary.
//
// Every case must start in a fresh process: the engine's singletons, its settings and its threads never go away, so a
// case run after another inherits what that one left. ctest runs each case on its own (--gtest_filter=Suite.Case), and
// this main keeps the rule when a binary is run by hand:
//
//   one case selected, once     it runs here, in this process, so a debugger on the binary debugs the real case;
//   --gtest_list_tests, --help  gtest answers, as ever;
//   more, or --gtest_repeat     each run of a case is a child of its own, one after another, whose output passes
//                               straight through; then one summary, in gtest's words, and a failure status if any run
//                               failed. --gtest_repeat=N goes through all the cases N times, each time in fresh
//                               children, and --gtest_output=xml:F writes one report of all the cases, put together
//                               from the children's own (TestReport.h); another format is refused.
//
// A child is /proc/self/exe started afresh (fork and at once exec), with this process's arguments and
// --gtest_repeat=1, its own report file and --gtest_filter=Suite.Case added last, so it begins with fresh singletons
// and none of this process's threads or memory; a fork without exec would copy them, and the sanitizers cannot follow
// that. The filter, the disabled and the sharding flags select the cases as gtest would (CaseSelection.h), the sharding
// variables are not passed on, and every other flag is, so --gtest_break_on_failure applies within each child.
//
// A child says what became of its case through a pipe of its own, after gtest has run it; its exit status can only
// turn that into a failure, so a case that calls exit() itself has failed, whatever the status. A child that a signal
// ends, or that runs longer than DRAVOMIX_TEST_TIMEOUT seconds (the environment may shorten or lengthen it), has
// failed; the summary gives the reason. One that runs too long first gets SIGABRT, on which it prints its stack (the
// sanitizer's, where there is one) and ends as the signal would end it, so that its output or a core dump shows where
// it stood; SIGKILL follows only if it still runs a short grace later.

#include <execinfo.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CaseSelection.h"
#include "tests/support/TestReport.h"

namespace {

using support::TestCase;

// A child is told that it is one by the number of the pipe descriptor on which it reports.
constexpr char kChildVariable[] = "DRAVOMIX_TEST_CHILD";
// What a child reports on that pipe: one byte, written once gtest has run its case, or on a failed exec.
enum class ChildResult : char {
    None = 0,  // it ended before its case did
    Passed = 'p',
    Skipped = 's',
    Failed = 'f',
    NothingRan = 'n',
    CannotExecute = 'x',
};
// How long a child that ran out of time has, after SIGABRT, to write its report and end, at most.
constexpr std::chrono::seconds kAbortGrace{10};

std::vector<const testing::TestInfo*> AllTests() {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::vector<const testing::TestInfo*> tests;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            tests.push_back(suite.GetTestInfo(j));
        }
    }
    return tests;
}

TestCase CaseOf(const testing::TestInfo& test) {
    return {test.test_suite_name(), test.name()};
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

extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

// The parent's SIGABRT for a child out of time: the stack of the thread that takes it, which is the one that runs the
// case unless that one blocks the signal. An abort of the child's own is left as it was.
void PrintStackOnTimeout(int signal, siginfo_t* info, void* /*context*/) {
    if (info->si_code == SI_USER && info->si_pid == getppid()) {
        constexpr char kLine[] = "\nTimed out here:\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
        if (__sanitizer_print_stack_trace != nullptr) {
            __sanitizer_print_stack_trace();
        } else {
            void* frames[64];
            backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
        }
    }
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void OnTimeoutPrintStack() {
    void* frame = nullptr;
    backtrace(&frame, 1);  // loads what backtrace needs now, not in the handler
    struct sigaction action {};
    action.sa_sigaction = PrintStackOnTimeout;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
}

// Runs the one case that the parent named, and tells it on `channel` whether the case ran, passed, was skipped or
// failed: a child that selects nothing, for whatever reason, has not passed.
int RunAsChild(int channel) {
    // Not for the processes that the case itself starts.
    fcntl(channel, F_SETFD, FD_CLOEXEC);
    OnTimeoutPrintStack();
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    ChildResult result = ChildResult::Failed;
    if (unit.test_to_run_count() != 1) {
        result = ChildResult::NothingRan;
    } else if (status == 0) {
        result = unit.skipped_test_count() == 1 ? ChildResult::Skipped : ChildResult::Passed;
    }
    const char byte = static_cast<char>(result);
    const bool isSent = write(channel, &byte, 1) == 1;
    close(channel);
    return isSent && (result == ChildResult::Passed || result == ChildResult::Skipped) ? 0 : 1;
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

// What the child's report and its end say together. Only the report can say that the case passed or was skipped;
// the end can only add a failure, such as a sanitizer's at exit.
Outcome Judge(ChildResult result, int status) {
    if (WIFSIGNALED(status)) {
        return {Outcome::Failed,
                "killed by signal " + std::to_string(WTERMSIG(status)) + ", " + strsignal(WTERMSIG(status))};
    }
    const int code = WEXITSTATUS(status);
    switch (result) {
        case ChildResult::Passed:
        case ChildResult::Skipped:
            if (code == 0) {
                return {result == ChildResult::Passed ? Outcome::Passed : Outcome::Skipped, ""};
            }
            return {Outcome::Failed, "exit status " + std::to_string(code) + " after the case ended"};
        case ChildResult::Failed:
            return {Outcome::Failed, ""};  // gtest, or a sanitizer, has said why
        case ChildResult::NothingRan:
            return {Outcome::Failed, "the filter selected nothing in the child"};
        case ChildResult::CannotExecute:
            return {Outcome::Failed, "cannot execute /proc/self/exe"};
        case ChildResult::None:
            break;
    }
    return {Outcome::Failed, "exit status " + std::to_string(code) + " before the case ended"};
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

    int channel[2];
    if (pipe2(channel, O_CLOEXEC | O_NONBLOCK) != 0) {
        return {Outcome::Failed, std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    setenv(kChildVariable, std::to_string(channel[1]).c_str(), 1);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return {Outcome::Failed, std::string("cannot start a process: ") + std::strerror(errno)};
    }
    if (child == 0) {
        // Ends with this process, so that an interrupted run leaves no case behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == parent && fcntl(channel[1], F_SETFD, 0) == 0) {
            execv("/proc/self/exe", argv.data());
        }
        const char byte = static_cast<char>(ChildResult::CannotExecute);
        [[maybe_unused]] const ssize_t sent = write(channel[1], &byte, 1);
        _exit(1);
    }
    close(channel[1]);

    const int seconds = TimeoutSeconds();
    const bool ended = WaitForExit(child, std::chrono::seconds(seconds));
    if (!ended) {
        kill(child, SIGABRT);
        if (!WaitForExit(child, std::min(kAbortGrace, std::chrono::seconds(seconds)))) {
            kill(child, SIGKILL);
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The child has ended, so what it wrote is there; a process that it left behind may still hold the pipe open.
    char byte = 0;
    const ChildResult result = read(channel[0], &byte, 1) == 1 ? ChildResult{byte} : ChildResult::None;
    close(channel[0]);

    if (!ended) {
        return {Outcome::Failed, "timed out after " + std::to_string(seconds) + " s"};
    }
    return Judge(result, status);
}

int CountSuites(const std::vector<const testing::TestInfo*>& tests) {
    int suites = 0;
    for (size_t i = 0; i < tests.size(); ++i) {
        suites += i == 0 || std::strcmp(tests[i]->test_suite_name(), tests[i - 1]->test_suite_name()) != 0;
    }
    return suites;
}

// Where the children write their reports, while the run lasts.
class ReportDirectory {
public:
    ReportDirectory() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") + "/dravomix-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ReportDirectory() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    ReportDirectory(const ReportDirectory&) = delete;
    ReportDirectory& operator=(const ReportDirectory&) = delete;

    bool IsMade() const { return !m_path.empty(); }
    std::string ChildReport() const { return m_path + "/case.xml"; }

private:
    std::string m_path;
};

// One pass through `tests`, each in a child, and its summary. False when one failed, and sets `stop` when
// --gtest_fail_fast ends the run.
bool RunOnce(const std::vector<std::string>& arguments, const std::vector<const testing::TestInfo*>& tests,
             support::TestReport* report, const std::string& childReport, bool& stop) {
    const std::string suites = Count(static_cast<size_t>(CountSuites(tests)), "test suite");
    PrintTagged(kGreen, "==========",
                "Running " + Count(tests.size(), "test") + " from " + suites + ", each in a process of its own.");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
    size_t ran = 0;
    for (const testing::TestInfo* test : tests) {
        const std::string name = CaseOf(*test).FullName();
        std::vector<std::string> childArguments = arguments;
        childArguments.emplace_back("--gtest_repeat=1");
        if (report != nullptr) {
            std::error_code ignored;
            std::filesystem::remove(childReport, ignored);
            childArguments.push_back("--gtest_output=xml:" + childReport);
        }
        childArguments.push_back("--gtest_filter=" + name);
        const auto started = std::chrono::system_clock::now();
        const auto steadyStarted = std::chrono::steady_clock::now();
        Outcome outcome = RunChild(childArguments);
        if (report != nullptr) {
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - steadyStarted);
            const std::string failure = outcome.kind == Outcome::Failed ? outcome.reason : "";
            if (!report->Add(*test, childReport, failure, started, took)) {
                outcome = {Outcome::Failed, "its child wrote no report of it"};
                report->Add(*test, childReport, outcome.reason, started, took);
            }
        }
        ++ran;
        if (outcome.kind == Outcome::Skipped) {
            skipped.push_back(name);
        } else if (outcome.kind == Outcome::Failed) {
            failed.push_back(name + (outcome.reason.empty() ? "" : " (" + outcome.reason + ")"));
            if (!outcome.reason.empty()) {
                PrintTagged(kRed, "  FAILED  ", failed.back());
            }
            if (GTEST_FLAG_GET(fail_fast)) {
                stop = true;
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
    if (ran < tests.size()) {
        std::printf("%zu of %s not run after the first failure (--gtest_fail_fast).\n", tests.size() - ran,
                    Count(tests.size(), "test").c_str());
    }
    std::fflush(stdout);
    return failed.empty();
}

// Runs `tests` `repeat` times (for ever when it is negative), each run of each case in a child of its own. Each
// repetition writes the report, when one is asked for, in place of the last one's, as gtest does.
int RunEachInAChild(const std::vector<std::string>& arguments, const std::vector<const testing::TestInfo*>& tests,
                    int repeat) {
    std::optional<std::string> reportPath;
    const std::string output = GTEST_FLAG_GET(output);
    if (!output.empty()) {
        reportPath = support::XmlReportPath(output, arguments[0]);
        if (!reportPath) {
            std::fprintf(stderr,
                         "--gtest_output=%s: a run of more than one case writes its report as xml only. Ask for "
                         "xml, or run the program under ctest --output-junit.\n",
                         output.c_str());
            return 1;
        }
    }
    const ReportDirectory directory;
    if (reportPath && !directory.IsMade()) {
        std::fprintf(stderr, "cannot make a directory for the cases' reports: %s\n", std::strerror(errno));
        return 1;
    }
    std::optional<support::TestReport> report;
    if (reportPath) {
        report.emplace();
    }

    // The parent has already dealt this shard its cases; a child that saw the variables would deal again.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    bool passed = true;
    bool stop = false;
    for (int iteration = 0; !stop && (repeat < 0 || iteration < repeat); ++iteration) {
        if (repeat != 1) {
            std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
        }
        const auto start = std::chrono::system_clock::now();
        const auto steadyStart = std::chrono::steady_clock::now();
        passed = RunOnce(arguments, tests, report ? &*report : nullptr, directory.ChildReport(), stop) && passed;
        if (report) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - steadyStart);
            passed = report->Write(*reportPath, start, elapsed) && passed;
            report->Clear();
        }
    }
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    testing::InitGoogleMock(&argc, argv);

    if (const char* channel = std::getenv(kChildVariable)) {
        const std::string_view text(channel);
        int descriptor = -1;
        std::from_chars(text.data(), text.data() + text.size(), descriptor);
        // Not for the processes that the case itself may start.
        unsetenv(kChildVariable);
        return RunAsChild(descriptor);
    }
    const std::optional<support::Shard> shard = support::ShardFromEnvironment();
    if (GTEST_FLAG_GET(list_tests) || AskedForHelp(argc, argv) || !shard) {
        return RUN_ALL_TESTS();  // lists, or does nothing after the help, or reports the sharding variables
    }
    const std::vector<const testing::TestInfo*> all = AllTests();
    std::vector<TestCase> cases;
    for (const testing::TestInfo* test : all) {
        cases.push_back(CaseOf(*test));
    }
    const std::vector<TestCase> selected =
        support::SelectCases(cases, GTEST_FLAG_GET(filter), GTEST_FLAG_GET(also_run_disabled_tests), *shard);
    const int repeat = GTEST_FLAG_GET(repeat);
    if (selected.empty() || repeat == 0 || (selected.size() == 1 && repeat == 1)) {
        return RUN_ALL_TESTS();
    }
    std::vector<const testing::TestInfo*> tests;
    for (const TestCase& testCase : selected) {
        tests.push_back(all[static_cast<size_t>(std::ranges::find(cases, testCase) - cases.begin())]);
    }
    return RunEachInAChild(arguments, tests, repeat);
}
