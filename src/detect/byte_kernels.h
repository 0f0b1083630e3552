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

// Writes out[i] = (in[i] + in[i + 1]) / 2 (rounded down) for i < n: the pair average that makes a
// two-pixel dither look flat. in must hold n + 1 bytes.
void PairAverage(const uint8_t* in, uint8_t* out, size_t n);

// Writes out[i] = |in[i + 1] - in[i]| for i < n: the horizontal edge strength. in must hold n + 1
// bytes.
void NeighbourStep(const uint8_t* in, uint8_t* out, size_t n);

// Returns the largest of n bytes (0 for none).
[[nodiscard]] uint8_t MaxByte(const uint8_t* a, size_t n);

// Counts the bytes of each value: counts[v] += how many of the n bytes are v.
void AddHistogram(const uint8_t* a, size_t n, uint32_t counts[256]);

}  // namespace memsift
