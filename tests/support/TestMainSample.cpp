// Cases for TestMainTest to run whole, with the tests' main. Not a test of its own: its disabled cases fail on purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

int g_casesInThisProcess = 0;

// Fails the second case that runs in one process, as a case of the engine's would that finds a singleton used.
void ExpectFreshProcess() {
    EXPECT_EQ(++g_casesInThisProcess, 1) << "another case ran in this process before";
}

TEST(Sample, First) {
    ExpectFreshProcess();
    std::printf("ran in process %d\n", getpid());
}

TEST(Sample, Second) {
    ExpectFreshProcess();
}

TEST(Sample, Skips) {
    ExpectFreshProcess();
    GTEST_SKIP() << "as a test does that needs root";
}

TEST(Broken, DISABLED_Fails) {
    ExpectFreshProcess();
    ADD_FAILURE() << "on purpose";
}

TEST(Broken, DISABLED_Aborts) {
    std::abort();
}

TEST(Broken, DISABLED_Hangs) {
    pause();
}

// Hangs through SIGABRT, as a case does that is stuck where the signal is not taken.
TEST(Stubborn, DISABLED_Hangs) {
    std::signal(SIGABRT, [](int) {
        constexpr char kText[] = "SIGABRT while hanging\n";
        [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, kText, sizeof kText - 1);
    });
    for (;;) {
        pause();
    }
}

// End the process from within the case, with the status that a passed case's process has, and another.
TEST(Quits, DISABLED_WithStatusZero) {
    std::exit(0);
}

TEST(Quits, DISABLED_WithStatusThree) {
    std::exit(3);
}

class Param : public testing::TestWithParam<int> {};

TEST_P(Param, Value) {
    ExpectFreshProcess();
}

INSTANTIATE_TEST_SUITE_P(Numbers, Param, testing::Values(1, 2));

}  // namespace
