#pragma once

// Helpers for the fuzz targets: a reader of typed values from the fuzzer's bytes, and a check that
// stops the run loudly (abort) so libFuzzer keeps the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace memsift::fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Take() {
        T v{};
        const size_t n = std::min(sizeof(T), size_ - at_);
        std::memcpy(&v, data_ + at_, n);
        at_ += n;
        return v;
    }
    // Takes a string of at most max bytes.
    std::string Text(size_t max) {
        const size_t n = std::min<size_t>(Take<uint8_t>() % (max + 1), size_ - at_);
        std::string s(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return s;
    }
    const uint8_t* Rest(size_t* n) {
        *n = size_ - at_;
        return data_ + at_;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

#define FUZZ_CHECK(cond)                                                            \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

}  // namespace memsift::fuzz
