#include "detect/byte_kernels.h"

namespace memsift {

namespace {

// Sums are taken in 32-bit lanes over pieces this long, then added up in 64 bits: 255 times this
// stays below 2^32.
constexpr size_t kPiece = size_t{1} << 24;

}  // namespace

uint64_t SumAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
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

uint64_t CountEqual(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t total = 0;
    for (size_t start = 0; start < n; start += kPiece) {
        const size_t end = n - start < kPiece ? n : start + kPiece;
        uint32_t sum = 0;
        for (size_t i = start; i < end; ++i) sum += a[i] == b[i] ? 1u : 0u;
        total += sum;
    }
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
        uint32_t s1 = 0;
        uint32_t s3 = 0;
        uint32_t s4 = 0;
        // A fixed trip count: the compiler unrolls and vectorises it whole.
        for (size_t i = 0; i < kSumBlock; ++i) {
            m = b[i] > m ? b[i] : m;
            const int d1 = int{b[i + 1]} - int{b[i]};
            const int d3 = int{b[i + 3]} - int{b[i]};
            const int d4 = int{b[i + 4]} - int{b[i]};
            s1 += static_cast<uint32_t>(d1 < 0 ? -d1 : d1);
            s3 += static_cast<uint32_t>(d3 < 0 ? -d3 : d3);
            s4 += static_cast<uint32_t>(d4 < 0 ? -d4 : d4);
        }
        out[j] = {m, static_cast<uint16_t>(s1), static_cast<uint16_t>(s3), static_cast<uint16_t>(s4)};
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
