#include "detect/byte_kernels.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace memsift {

namespace {

// Sums are taken in 32-bit lanes over pieces this long, then added up in 64 bits: 255 times this
// stays below 2^32.
constexpr size_t kPiece = size_t{1} << 24;

uint64_t PlainSumAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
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

uint64_t PlainCountEqual(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += a[i] == b[i] ? 1 : 0;
    return total;
}

#if defined(__SSE2__)
// The width guess spends its time here. |a - b| of unsigned bytes is (a -sat b) | (b -sat a), and
// the sum-of-absolute-differences instruction adds 8 bytes into one 64-bit lane; equality is a
// compare whose all-ones bytes are subtracted from byte counters, added up the same way before a
// counter can pass 255. AVX2 does 32 bytes a step where the processor has it, SSE2 16 elsewhere.
constexpr size_t kEqualRounds = 255;

#if defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define MEMSIFT_HAVE_AVX2 1
// `lags` lags in one pass, b + k against a for k < lags (added to out[k]): each 32 bytes of a are
// loaded once for all of them.
template <bool wantEqual, int lags>
__attribute__((target("avx2"))) void Avx2Lags(const uint8_t* a, size_t n, const uint8_t* b, DiffAndEqual* out) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums[lags];
    __m256i equals[lags];
    for (int k = 0; k < lags; ++k) sums[k] = equals[k] = zero;
    size_t i = 0;
    while (i + 32 <= n) {
        const size_t rounds = std::min(kEqualRounds, (n - i) / 32);
        __m256i counters[lags];
        for (int k = 0; k < lags; ++k) counters[k] = zero;
        for (size_t r = 0; r < rounds; ++r, i += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            for (int k = 0; k < lags; ++k) {
                const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k + i));
                sums[k] = _mm256_add_epi64(sums[k], _mm256_sad_epu8(x, y));
                if constexpr (wantEqual) counters[k] = _mm256_sub_epi8(counters[k], _mm256_cmpeq_epi8(x, y));
            }
        }
        if constexpr (wantEqual) {
            for (int k = 0; k < lags; ++k) equals[k] = _mm256_add_epi64(equals[k], _mm256_sad_epu8(counters[k], zero));
        }
    }
    for (int k = 0; k < lags; ++k) {
        alignas(32) uint64_t s[4];
        alignas(32) uint64_t e[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums[k]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(e), equals[k]);
        out[k].diff += s[0] + s[1] + s[2] + s[3] + PlainSumAbsDiff(a + i, b + k + i, n - i);
        if constexpr (wantEqual) out[k].equal += e[0] + e[1] + e[2] + e[3] + PlainCountEqual(a + i, b + k + i, n - i);
    }
}
#endif

template <bool wantEqual>
DiffAndEqual SimdDiffEqual(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(MEMSIFT_HAVE_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        DiffAndEqual out;
        Avx2Lags<wantEqual, 1>(a, n, b, &out);
        return out;
    }
#endif
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    __m128i equals = zero;
    size_t i = 0;
    while (i + 16 <= n) {
        const size_t rounds = std::min(kEqualRounds, (n - i) / 16);
        __m128i counters = zero;
        for (size_t r = 0; r < rounds; ++r, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(x, y));
            if constexpr (wantEqual) counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(x, y));
        }
        if constexpr (wantEqual) equals = _mm_add_epi64(equals, _mm_sad_epu8(counters, zero));
    }
    alignas(16) uint64_t s[2];
    alignas(16) uint64_t e[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(e), equals);
    DiffAndEqual out{s[0] + s[1], e[0] + e[1]};
    out.diff += PlainSumAbsDiff(a + i, b + i, n - i);
    if constexpr (wantEqual) out.equal += PlainCountEqual(a + i, b + i, n - i);
    return out;
}
#endif

}  // namespace

uint64_t SumAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__SSE2__)
    return SimdDiffEqual<false>(a, b, n).diff;
#else
    return PlainSumAbsDiff(a, b, n);
#endif
}

uint64_t CountEqual(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__SSE2__)
    return SimdDiffEqual<true>(a, b, n).equal;
#else
    return PlainCountEqual(a, b, n);
#endif
}

DiffAndEqual SumAbsDiffAndCountEqual(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__SSE2__)
    return SimdDiffEqual<true>(a, b, n);
#else
    return {PlainSumAbsDiff(a, b, n), PlainCountEqual(a, b, n)};
#endif
}

void AddLagSums(const uint8_t* a, size_t n, size_t firstLag, size_t lags, bool wantEqual, DiffAndEqual* out) {
    size_t k = 0;
#if defined(MEMSIFT_HAVE_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        for (; k + 4 <= lags; k += 4) {
            if (wantEqual) {
                Avx2Lags<true, 4>(a, n, a + firstLag + k, out + k);
            } else {
                Avx2Lags<false, 4>(a, n, a + firstLag + k, out + k);
            }
        }
    }
#endif
    for (; k < lags; ++k) {
        const DiffAndEqual d = wantEqual ? SumAbsDiffAndCountEqual(a, a + firstLag + k, n)
                                         : DiffAndEqual{SumAbsDiff(a, a + firstLag + k, n), 0};
        out[k].diff += d.diff;
        out[k].equal += d.equal;
    }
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

namespace {

#if !defined(__SSE2__)
void PlainMeasureBlocks(const uint8_t* data, size_t n, BlockSums* out) {
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* b = data + kSumBlock * j;
        uint8_t m = 0;
        uint32_t dark = 0;
        uint32_t zeros = 0;
        uint32_t s1 = 0;
        uint32_t s2 = 0;
        uint32_t s3 = 0;
        uint32_t s4 = 0;
        uint8_t zeroAt[4] = {};
        // A fixed trip count: the compiler unrolls and vectorises it whole.
        for (size_t i = 0; i < kSumBlock; ++i) {
            m = b[i] > m ? b[i] : m;
            dark += b[i] < 32 ? 1u : 0u;
            zeros += b[i] == 0 ? 1u : 0u;
            zeroAt[i % 4] = uint8_t(zeroAt[i % 4] + (b[i] == 0 ? 1 : 0));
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
                  static_cast<uint16_t>(s4), {zeroAt[0], zeroAt[1], zeroAt[2], zeroAt[3]}};
    }
}
#else
// The same sums a register at a time: the sum-of-absolute-differences instruction adds |x - y|
// over 8 bytes, exactly a step sum, and bytes below 32 or equal to 0 are counted as compare masks
// subtracted from byte counters (at most 4 a lane). The four step sums are gathered into one
// register and stored together; the zero counters, added across the register's four 32-bit words
// (at most 16 a byte), leave the zeros at each place of four in the bytes of one word.
constexpr size_t kPrefetchAhead = 4096;

void SimdMeasureBlocks(const uint8_t* data, size_t n, BlockSums* out) {
    static_assert(offsetof(BlockSums, step2) == offsetof(BlockSums, step1) + 2 &&
                  offsetof(BlockSums, step3) == offsetof(BlockSums, step1) + 4 &&
                  offsetof(BlockSums, step4) == offsetof(BlockSums, step1) + 6);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi8(31);
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* b = data + kSumBlock * j;
        // The bytes come fresh from a read and are mostly not in the core's cache yet: asking for
        // them a page ahead makes this pass a sixth faster than waiting on each block's first load.
        // (A prefetch past the buffer's end is only a hint, never a fault.)
        _mm_prefetch(reinterpret_cast<const char*>(b + kPrefetchAhead), _MM_HINT_T0);
        __m128i x[4];
        for (int q = 0; q < 4; ++q) x[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * q));
        __m128i m = _mm_max_epu8(_mm_max_epu8(x[0], x[1]), _mm_max_epu8(x[2], x[3]));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        __m128i dark = zero;
        __m128i zeros = zero;
        for (int q = 0; q < 4; ++q) {
            dark = _mm_sub_epi8(dark, _mm_cmpeq_epi8(_mm_min_epu8(x[q], top), x[q]));
            zeros = _mm_sub_epi8(zeros, _mm_cmpeq_epi8(x[q], zero));
        }
        __m128i step[4];
        for (int k = 1; k <= 4; ++k) {
            __m128i sum = zero;
            for (int q = 0; q < 4; ++q) {
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * q + k));
                sum = _mm_add_epi64(sum, _mm_sad_epu8(x[q], y));
            }
            step[k - 1] = sum;  // two halves, each below 2^15
        }
        // [step1, step2] and [step3, step4] as 64-bit words, then as 16-bit values side by side.
        const __m128i s12 = _mm_add_epi64(_mm_unpacklo_epi64(step[0], step[1]), _mm_unpackhi_epi64(step[0], step[1]));
        const __m128i s34 = _mm_add_epi64(_mm_unpacklo_epi64(step[2], step[3]), _mm_unpackhi_epi64(step[2], step[3]));
        const __m128i words = _mm_packs_epi32(s12, s34);  // step1, 0, step2, 0, step3, 0, step4, 0
        const __m128i steps = _mm_packs_epi32(words, words);
        __m128i z = _mm_add_epi8(zeros, _mm_srli_si128(zeros, 8));
        z = _mm_add_epi8(z, _mm_srli_si128(z, 4));
        const uint32_t zeroAt = uint32_t(_mm_cvtsi128_si32(z));
        const __m128i darkSum = _mm_sad_epu8(dark, zero);
        BlockSums& o = out[j];
        o.max = static_cast<uint8_t>(_mm_cvtsi128_si32(m));
        o.dark = static_cast<uint8_t>(_mm_cvtsi128_si32(darkSum) + _mm_cvtsi128_si32(_mm_srli_si128(darkSum, 8)));
        for (int k = 0; k < 4; ++k) o.zeroAt[k] = static_cast<uint8_t>(zeroAt >> (8 * k));
        o.zeros = static_cast<uint8_t>(o.zeroAt[0] + o.zeroAt[1] + o.zeroAt[2] + o.zeroAt[3]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&o.step1), steps);
    }
}
#endif

}  // namespace

void MeasureBlocks(const uint8_t* data, size_t n, BlockSums* out) {
#if defined(__SSE2__)
    SimdMeasureBlocks(data, n, out);
#else
    PlainMeasureBlocks(data, n, out);
#endif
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
