#include "base/number.h"

#include <bit>
#include <cstdio>

namespace memsift {

namespace {

int DigitValue(char c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < radix ? v : -1;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// What the fields read of a text: blanks and tabs, one optional sign, "$" (hex) or "%" (binary),
// then the digits up to the first other character.
struct Reading {
    uint64_t value = 0;     // the digits' value modulo 2^64
    bool negative = false;
    bool wrapped = false;   // the digits' value is 2^64 or more
    size_t digits = 0;      // how many digits were read
    size_t end = 0;         // where reading stopped
};

Reading Read(std::string_view text) {
    Reading r;
    size_t i = 0;
    while (i < text.size() && Blank(text[i])) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        r.negative = text[i] == '-';
        ++i;
    }
    int radix = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == '%')) {
        radix = text[i] == '$' ? 16 : 2;
        ++i;
    }
    const size_t first = i;
    // Unsigned arithmetic wraps by definition.
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], radix);
        if (digit < 0) break;
        if (r.value > (UINT64_MAX - uint64_t(digit)) / uint64_t(radix)) r.wrapped = true;
        r.value = r.value * uint64_t(radix) + uint64_t(digit);
    }
    r.digits = i - first;
    r.end = i;
    return r;
}

}  // namespace

bool IsWholeNumber(std::string_view text) {
    const Reading r = Read(text);
    size_t i = r.end;
    while (i < text.size() && Blank(text[i])) ++i;
    return r.digits > 0 && i == text.size();
}

bool FitsIn64Bits(std::string_view text) { return !Read(text).wrapped; }

int64_t ParseNumber(std::string_view text) {
    const Reading r = Read(text);
    // The cast back to signed is two's complement.
    return static_cast<int64_t>(r.negative ? 0 - r.value : r.value);
}

std::string Decimal(int64_t value) { return std::to_string(value); }

std::string Fixed(double value, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

double Log2(double value) {
    if (!(value > 0) || value > 1.7976931348623157e308) return 0;
    int exponent = 0;
    if (value < 2.2250738585072014e-308) {  // subnormal: scale into the normal range first
        value *= 4503599627370496.0;         // 2^52
        exponent = -52;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    exponent += int((bits >> 52) & 0x7ff) - 1023;
    double m = std::bit_cast<double>((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52));
    if (m > 1.4142135623730951) {  // m in [1/sqrt 2, sqrt 2]: the series below converges fast
        m /= 2;
        ++exponent;
    }
    // ln m = 2 atanh(z) = 2 (z + z^3/3 + z^5/5 + ...), z = (m - 1) / (m + 1), |z| <= 0.172.
    const double z = (m - 1) / (m + 1);
    const double z2 = z * z;
    double term = z;
    double sum = 0;
    for (int k = 1; k <= 21; k += 2) {
        sum += term / k;
        term *= z2;
    }
    constexpr double kLn2 = 0.69314718055994530942;
    return exponent + 2 * sum / kLn2;
}

}  // namespace memsift
