// The number parser on any text: no crash, and the value, whether the whole text is a number and
// whether it fits in 64 bits agree with an independent reading that collects the digits first and
// folds them in 128 bits.

#include <string>

#include "base/number.h"
#include "fuzz_common.h"

namespace {

struct SlowReading {
    int64_t value = 0;
    bool whole = false;  // at least one digit, and nothing after them but blanks
    bool fits = true;    // the digits' value is below 2^64
};

SlowReading Slow(const std::string& t) {
    SlowReading r;
    size_t i = t.find_first_not_of(" \t");
    if (i == std::string::npos) return r;
    bool neg = false;
    if (t[i] == '-' || t[i] == '+') neg = t[i++] == '-';
    int radix = 10;
    std::string digits = "0123456789";
    if (i < t.size() && t[i] == '$') {
        radix = 16;
        digits = "0123456789abcdef";
        ++i;
    } else if (i < t.size() && t[i] == '%') {
        radix = 2;
        digits = "01";
        ++i;
    }
    unsigned __int128 v = 0;
    const size_t first = i;
    for (; i < t.size(); ++i) {
        const char c = static_cast<char>(t[i] >= 'A' && t[i] <= 'F' ? t[i] - 'A' + 'a' : t[i]);
        const size_t d = digits.find(c);
        if (d == std::string::npos || c == '\0') break;
        v = v * static_cast<unsigned>(radix) + d;
        if (v >> 64 != 0) r.fits = false;
        v &= ~uint64_t{0};
    }
    r.whole = i > first && t.find_first_not_of(" \t", i) == std::string::npos;
    const auto u = static_cast<uint64_t>(v);
    r.value = static_cast<int64_t>(neg ? 0 - u : u);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t v = memsift::ParseNumber(text);
    const SlowReading slow = Slow(text);
    FUZZ_CHECK(v == slow.value);
    FUZZ_CHECK(memsift::IsWholeNumber(text) == slow.whole);
    FUZZ_CHECK(memsift::FitsIn64Bits(text) == slow.fits);
    // What is shown reads back as the same number.
    FUZZ_CHECK(memsift::ParseNumber(memsift::Decimal(v)) == v);
    FUZZ_CHECK(memsift::Low32(v) == static_cast<int32_t>(static_cast<uint32_t>(v)));
    return 0;
}
