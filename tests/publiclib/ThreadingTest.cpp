#include <gmock/gmock.h>

#include <memory>

#include "publiclib/Tick.h"
#include "publiclib/Timer.h"
#include "tests/support/Support.h"

namespace publiclib {
namespace {

using support::RunTicks;
using support::WaitUntil;
using testing::ElementsAre;

TEST(Event, CountsSignals) {
    Event event;
    event.Signal();
    event.Signal();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(kInfinite));
    EXPECT_FALSE(event.Wait(1));
}

TEST(Thread, RunsAnEndedBodyAgainEvenIfItThrew) {
    std::atomic<int> runs = 0;
    Thread thread("test", [&] {
        ++runs;
        throw std::runtime_error("on purpose");
    });
    thread.Join();
    EXPECT_EQ(thread.GetState(), Thread::State::New);
    for (int run = 1; run <= 3; ++run) {
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(WaitUntil([&] { return thread.GetState() == Thread::State::Exited; }));
        EXPECT_EQ(runs, run);
    }
}

TEST(Thread, StartRightAfterStopLeavesExactlyOneBodyRunning) {
    std::atomic<int> inside = 0;
    std::atomic<int> passes = 0;
    Thread thread("test", [&] {
        EXPECT_EQ(++inside, 1);
        while (!thread.IsStop()) {
            ++passes;
            thread.Wait(1);
        }
        --inside;
    });
    for (int i = 0; i < 2000; ++i) {
        thread.Stop();
        ASSERT_TRUE(thread.Start());
    }
    const int before = passes;
    EXPECT_TRUE(WaitUntil([&] { return passes > before + 3; }));
    thread.Join();
    EXPECT_EQ(inside, 0);
}

TEST(Thread, JoinGivesUpAtItsLimitAndNeverWaitsForItself) {
    Event release;
    Thread thread("test", [&] {
        thread.Join();
        release.Wait(kInfinite);
    });
    thread.Start();
    thread.Join(5);
    EXPECT_TRUE(thread.IsRunning());
    release.Signal();
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Timer, TicksWhileActiveUpToItsLimit) {
    constexpr int kMinuteMs = 60000;
    std::vector<int> counts;
    TimerBase timer([&](int count) { counts.push_back(count); });
    RunTicks(120);
    timer.Start(kMinuteMs, 3);
    RunTicks(30);
    EXPECT_THAT(counts, ElementsAre());
    RunTicks(600);
    EXPECT_THAT(counts, ElementsAre(0, 1, 2));

    timer.Start(kMinuteMs);
    RunTicks(60);
    timer.SetActive(false);
    RunTicks(600);
    EXPECT_THAT(counts, ElementsAre(0, 1, 2, 0));
}

// The timer thread looks every 100 ms, and a tick takes time of its own: neither may stretch the period.
TEST(Timer, KeepsItsPeriodWhateverItsTicksTakeAndSkipsWhatAStopMissed) {
    constexpr int kPassMs = 100;
    constexpr int kTickRunMs = 300;
    int ticks = 0;
    TimerBase timer([&](int) {
        ++ticks;
        Tick::Advance(kTickRunMs);
    });
    timer.Start(1000);
    // As the thread does: a pass, then a wait.
    const auto runFor = [](int ms) {
        for (const uint64_t end = Tick::GetUpTimeMS() + ms; Tick::GetUpTimeMS() < end;) {
            Tick::Advance(kPassMs);
            support::RunEvents();
        }
    };
    // Half a pass off the whole seconds, so that the milliseconds that the test itself takes decide nothing.
    Tick::Advance(kPassMs / 2);
    runFor(60000);
    EXPECT_EQ(ticks, 60);

    Tick::Advance(10000);  // as when the application is in the background and the thread is stopped
    runFor(kPassMs);
    EXPECT_EQ(ticks, 61) << "a stop is not made up for";
    runFor(10000);
    EXPECT_EQ(ticks, 71);
}

TEST(Timer, EventsRunInOrderBeforeTicksAndSurviveAnException) {
    std::string order;
    TimerBase timer([&](int) { order += "T"; });
    timer.Start(1000);
    timer.AddEvent([&] {
        order += "a";
        timer.AddEvent([&] { order += "c"; });
        throw std::runtime_error("on purpose");
    });
    timer.AddEvent(nullptr);
    timer.AddEvent([&] { order += "b"; });
    RunTicks();
    EXPECT_EQ(order, "abcT");
}

TEST(Timer, AnEndlessChainOfEventsDoesNotHoldUpTicks) {
    int ticks = 0;
    TimerBase timer([&](int) { ++ticks; });
    timer.Start(1000);
    std::function<void()> again = [&] { timer.AddEvent(again); };
    again();
    RunTicks();
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, HandlersMayAddAndRemoveTimers) {
    std::vector<std::unique_ptr<TimerBase>> others;
    int otherTicks = 0;
    const auto replaceOthers = [&](int) {
        others.clear();
        for (int i = 0; i < 100; ++i) {
            others.push_back(std::make_unique<TimerBase>([&](int) { ++otherTicks; }));
            others.back()->Start(1000);
        }
    };
    TimerBase first(replaceOthers);
    first.Start(1000);
    RunTicks(3);
    EXPECT_EQ(otherTicks, 0) << "each generation is gone before its turn";

    first.SetActive(false);
    others[0]->AddEvent([&] { others[0].reset(); });
    others[0]->AddEvent([] { FAIL() << "the event of a destroyed timer ran"; });
    RunTicks();
    EXPECT_EQ(otherTicks, 99);
}

TEST(TimerThread, KeepsEventsWhileStoppedAndRunsThemAfterARestart) {
    auto* thread = GetInstance<TimerThread>();
    thread->Start();
    TimerBase timer([](int) {});
    Event ran;
    timer.AddEvent([&] {
        thread->Stop();
        ran.Signal();
    });
    ran.Wait(kInfinite);
    thread->Join();

    timer.AddEvent([&] { ran.Signal(); });
    EXPECT_FALSE(ran.Wait(20));
    thread->Start();
    ran.Wait(kInfinite);
    thread->Join();
}

}  // namespace
}  // namespace publiclib
