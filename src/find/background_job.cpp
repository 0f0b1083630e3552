/*
 * Runs work on a thread of its own and keeps cancelled jobs until their threads can be joined
 * without a wait.
 */
#include "find/background_job.h"

#include <algorithm>

#include "platform/thread_priority.h"

namespace memsift {

// thread_ is declared after both flags, so they exist before the thread can touch them.
BackgroundJob::BackgroundJob(Work work)
    : thread_([this, work = std::move(work)] {
          YieldToInteractiveThreads();
          work(cancel_);
          finished_.store(true, std::memory_order_release);
      }) {}

BackgroundJob::~BackgroundJob() {
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void RetiredJobs::Retire(std::unique_ptr<BackgroundJob> job) {
    if (job == nullptr) return;
    job->Cancel();
    jobs_.push_back(std::move(job));
    Prune();
}

void RetiredJobs::Prune() {
    // Erasing a job joins its thread, hence the Finished test.
    std::erase_if(jobs_, [](const std::unique_ptr<BackgroundJob>& job) { return job->Finished(); });
}

}  // namespace memsift
