#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace memsift {

// One piece of long work (a scan of the whole dump, a rip) on a thread of its own. The UI thread
// starts it, may cancel it, and never waits for it while the program runs: a cancelled job is
// retired and joined once it has noticed. The work gets the cancel flag and hands its results back
// through the UI poster itself. It runs at a lower priority than the window, so a scan never makes
// the window wait for a core.
class BackgroundJob {
public:
    using Work = std::function<void(const std::atomic<bool>& cancel)>;

    explicit BackgroundJob(Work work);
    // Cancels the work and waits for the thread: only at the end, when nothing else is left to do.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }
    // Whether the work has returned (its thread can be joined without waiting).
    [[nodiscard]] bool Finished() const { return finished_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The jobs that were cancelled but may still be running: kept until they finish, then joined.
class RetiredJobs {
public:
    // Cancels the job and keeps it until it has finished.
    void Retire(std::unique_ptr<BackgroundJob> job);
    // Joins (drops) those that have finished; never waits for one still running.
    void Prune();
    [[nodiscard]] size_t size() const { return jobs_.size(); }

private:
    std::vector<std::unique_ptr<BackgroundJob>> jobs_;
};

}  // namespace memsift
