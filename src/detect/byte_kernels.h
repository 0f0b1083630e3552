#pragma once

#include <cstddef>
#include <cstdint>

namespace memsift {

// The inner loops every detector is built from: plain loops over contiguous bytes that the
// compiler turns into SIMD code (this file's .cpp is built with vectorisation on). No branches on
// the data, no allocation.

// Returns the sum of |a[i] - b[i]| for i < n.
[[nodiscard]] uint64_t SumAbsDiff(const uint8_t* a, const uint8_t* b, size_t n);

// Returns how many i < n have a[i] == b[i].
[[nodiscard]] uint64_t CountEqual(const uint8_t* a, const uint8_t* b, size_t n);

// Both of the above in one pass over the bytes.
struct DiffAndEqual {
    uint64_t diff = 0;   // sum of |a[i] - b[i]|
    uint64_t equal = 0;  // how many a[i] == b[i]
};
[[nodiscard]] DiffAndEqual SumAbsDiffAndCountEqual(const uint8_t* a, const uint8_t* b, size_t n);

// For each k < lags, adds to out[k] the sums above of a[0 .. n) against a[L .. L + n) at lag
// L = firstLag + k (the equal count only with wantEqual, else it is left as it is); a must hold
// n + firstLag + lags - 1 bytes. Several lags in one pass read a's bytes once for all of them.
void AddLagSums(const uint8_t* a, size_t n, size_t firstLag, size_t lags, bool wantEqual, DiffAndEqual* out);

// Writes out[i] = (in[i] + in[i + 1]) / 2 (rounded down) for i < n: the pair average that makes a
// two-pixel dither look flat. in must hold n + 1 bytes.
void PairAverage(const uint8_t* in, uint8_t* out, size_t n);

// Writes out[i] = |in[i + 1] - in[i]| for i < n: the horizontal edge strength. in must hold n + 1
// bytes.
void NeighbourStep(const uint8_t* in, uint8_t* out, size_t n);

// Returns the largest of n bytes (0 for none).
[[nodiscard]] uint8_t MaxByte(const uint8_t* a, size_t n);

// The few sums the palette scan keeps of each 64-byte block.
struct BlockSums {
    uint8_t max = 0;
    uint8_t dark = 0;    // bytes below 32
    uint8_t zeros = 0;   // bytes that are 0
    uint16_t step1 = 0;  // sum of |b[i + 1] - b[i]|
    uint16_t step2 = 0;  // sum of |b[i + 2] - b[i]|
    uint16_t step3 = 0;  // sum of |b[i + 3] - b[i]|: one 3-byte entry on
    uint16_t step4 = 0;  // sum of |b[i + 4] - b[i]|: one 4-byte entry on
    // Bytes that are 0 at each place of four: zeroAt[k] counts b[i] == 0 for i % 4 == k (blocks
    // start at multiples of 64, so these are the dump's own places of four).
    uint8_t zeroAt[4] = {};
};
inline constexpr size_t kSumBlock = 64;

// Measures n blocks of kSumBlock bytes at data, data + 64, ...; data must hold 64 n + 4 bytes.
void MeasureBlocks(const uint8_t* data, size_t n, BlockSums* out);

// Counts the bytes of each value: counts[v] += how many of the n bytes are v.
void AddHistogram(const uint8_t* a, size_t n, uint32_t counts[256]);

}  // namespace memsift
