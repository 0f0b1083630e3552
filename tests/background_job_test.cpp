#include "find/background_job.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace memsift {
namespace {

// Waits (bounded, so a fault fails the test instead of hanging it) until `done` holds.
template <typename Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(BackgroundJobTest, RunsTheWorkOffTheCallersThreadAndSaysWhenItHasReturned) {
    std::atomic<bool> ran{false};
    std::thread::id workThread;
    BackgroundJob job([&](const std::atomic<bool>&) {
        workThread = std::this_thread::get_id();
        ran = true;
    });
    ASSERT_TRUE(WaitFor([&] { return job.Finished(); }));
    EXPECT_TRUE(ran);
    EXPECT_NE(workThread, std::this_thread::get_id());
}

TEST(BackgroundJobTest, CancelReachesWorkThatIsRunning) {
    std::atomic<bool> started{false};
    BackgroundJob job([&](const std::atomic<bool>& cancel) {
        started = true;
        while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    EXPECT_FALSE(job.Finished());
    job.Cancel();
    EXPECT_TRUE(job.Cancelled());
    EXPECT_TRUE(WaitFor([&] { return job.Finished(); }));
}

// A scan must leave the cores to the window's thread when that one wants them.
TEST(BackgroundJobTest, WorkRunsAtALowerPriorityThanTheThreadThatStartedIt) {
    const int callers = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    std::atomic<int> works{callers};
    BackgroundJob job([&](const std::atomic<bool>&) {
        works = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    ASSERT_TRUE(WaitFor([&] { return job.Finished(); }));
    if (callers >= 19) GTEST_SKIP() << "already at the lowest priority";
    EXPECT_GT(works.load(), callers);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), callers);  // the caller keeps its own
}

TEST(RetiredJobsTest, KeepsACancelledJobUntilItHasFinished) {
    std::atomic<bool> release{false};
    RetiredJobs retired;
    retired.Retire(std::make_unique<BackgroundJob>([&](const std::atomic<bool>&) {
        // Ignores the cancel flag until released: a job busy in a step it cannot leave.
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    retired.Prune();
    EXPECT_EQ(retired.size(), 1U);
    release = true;
    EXPECT_TRUE(WaitFor([&] {
        retired.Prune();
        return retired.size() == 0;
    }));
}

}  // namespace
}  // namespace memsift
