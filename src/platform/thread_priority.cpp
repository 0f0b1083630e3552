#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace memsift {

void YieldToInteractiveThreads() {
#if defined(__linux__)
    // On Linux a nice value belongs to the thread (its task id), not to the whole process, so only
    // this thread gets lower priority. Niceness 10 still runs the scan at full speed on an idle
    // core; lowering it needs no privilege.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
}

}  // namespace memsift
