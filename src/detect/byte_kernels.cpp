#include "detect/byte_kernels.h"

#include <algorithm>

namespace memsift {

namespace {

// The two kernels the width guess spends its time in are built twice, for the baseline x86-64 and
// for AVX2, and the loader picks the one the processor runs (GCC and clang on x86-64 only).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define MEMSIFT_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define MEMSIFT_KERNEL
#endif

// Sums are taken in 32-bit lanes over pieces this long, then added up in 64 bits: 255 times this
// stays below 2^32.
constexpr size_t kPiece = size_t{1} << 24;

}  // namespace

MEMSIFT_KERNEL uint64_t SumAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t total = 0;
    for (size_t start = 0; start < n; start += kPiece) {
        const size_t end = n - start < kPiece ? n : start + kPiece;
        uint32_t sum = 0;
        for (size_t i = start; i < end; ++i) {
            const int d = int{a[i]} - int{b[i]};
            sum += static_cast<uint32_t>(d < 0 ? -d : d);
        }
        total += sum;
    }
    return total;
}

MEMSIFT_KERNEL uint64_t CountEqual(const uint8_t* a, const uint8_t* b, size_t n) {
    // Byte counters, one per lane, that cannot pass 255 within a piece: the equality of 32 bytes
    // at a time is a compare and a subtract, and the lanes are added up once a piece.
    constexpr size_t kLanes = 32;
    constexpr size_t kPieceBytes = 255 * kLanes;
    uint64_t total = 0;
    size_t i = 0;
    while (i + kLanes <= n) {
        const size_t end = i + std::min(kPieceBytes, (n - i) / kLanes * kLanes);
        uint8_t lanes[kLanes] = {};
        for (; i < end; i += kLanes) {
            for (size_t k = 0; k < kLanes; ++k) lanes[k] = static_cast<uint8_t>(lanes[k] + (a[i + k] == b[i + k] ? 1 : 0));
        }
        for (const uint8_t c : lanes) total += c;
    }
    for (; i < n; ++i) total += a[i] == b[i] ? 1 : 0;
    return total;
}

void PairAverage(const uint8_t* in, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>((unsigned{in[i]} + unsigned{in[i + 1]}) >> 1);
    }
}

void NeighbourStep(const uint8_t* in, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int d = int{in[i + 1]} - int{in[i]};
        out[i] = static_cast<uint8_t>(d < 0 ? -d : d);
    }
}

uint8_t MaxByte(const uint8_t* a, size_t n) {
    uint8_t m = 0;
    for (size_t i = 0; i < n; ++i) m = a[i] > m ? a[i] : m;
    return m;
}

void MeasureBlocks(const uint8_t* data, size_t n, BlockSums* out) {
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* b = data + kSumBlock * j;
        uint8_t m = 0;
        uint32_t dark = 0;
        uint32_t zeros = 0;
        uint32_t s1 = 0;
        uint32_t s2 = 0;
        uint32_t s3 = 0;
        uint32_t s4 = 0;
        // A fixed trip count: the compiler unrolls and vectorises it whole.
        for (size_t i = 0; i < kSumBlock; ++i) {
            m = b[i] > m ? b[i] : m;
            dark += b[i] < 32 ? 1u : 0u;
            zeros += b[i] == 0 ? 1u : 0u;
            const int d1 = int{b[i + 1]} - int{b[i]};
            const int d2 = int{b[i + 2]} - int{b[i]};
            const int d3 = int{b[i + 3]} - int{b[i]};
            const int d4 = int{b[i + 4]} - int{b[i]};
            s1 += static_cast<uint32_t>(d1 < 0 ? -d1 : d1);
            s2 += static_cast<uint32_t>(d2 < 0 ? -d2 : d2);
            s3 += static_cast<uint32_t>(d3 < 0 ? -d3 : d3);
            s4 += static_cast<uint32_t>(d4 < 0 ? -d4 : d4);
        }
        out[j] = {m, static_cast<uint8_t>(dark), static_cast<uint8_t>(zeros), static_cast<uint16_t>(s1), static_cast<uint16_t>(s2), static_cast<uint16_t>(s3),
                  static_cast<uint16_t>(s4)};
    }
}

void AddHistogram(const uint8_t* a, size_t n, uint32_t counts[256]) {
    // Four tables break the store-to-load chain when a value repeats (flat fills).
    uint32_t c[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++c[0][a[i]];
        ++c[1][a[i + 1]];
        ++c[2][a[i + 2]];
        ++c[3][a[i + 3]];
    }
    for (; i < n; ++i) ++c[0][a[i]];
    for (int v = 0; v < 256; ++v) counts[v] += c[0][v] + c[1][v] + c[2][v] + c[3][v];
}

}  // namespace memsift
