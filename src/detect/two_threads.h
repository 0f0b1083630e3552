#pragma once

#include <cstddef>
#include <system_error>
#include <thread>

namespace memsift {

// Runs work(0) on the calling thread and, when `second` is set, work(1) on one more thread at the
// same time; returns when both are done. The two share their items through a counter of their
// own (the next item left), so a thread the system will not give (a process at its limit) leaves
// all of them to work(0) instead of ending the program.
template <typename Work>
void OnTwoThreads(bool second, const Work& work) {
    std::thread other;
    if (second) {
        try {
            other = std::thread([&work] { work(size_t{1}); });
        } catch (const std::system_error&) {
        }
    }
    work(size_t{0});
    if (other.joinable()) other.join();
}

}  // namespace memsift
