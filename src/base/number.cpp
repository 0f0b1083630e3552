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

}  // namespace

bool IsWholeNumber(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    int radix = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == '%')) {
        radix = text[i] == '$' ? 16 : 2;
        ++i;
    }
    const size_t first = i;
    while (i < text.size() && DigitValue(text[i], radix) >= 0) ++i;
    if (i == first) return false;
    while (i < text.size() && blank(text[i])) ++i;
    return i == text.size();
}

bool FitsIn64Bits(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    uint64_t radix = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == '%')) {
        radix = text[i] == '$' ? 16 : 2;
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], int(radix));
        if (digit < 0) break;
        if (value > (UINT64_MAX - uint64_t(digit)) / radix) return false;
        value = value * radix + uint64_t(digit);
    }
    return true;
}

int64_t ParseNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int radix = 10;
    if (i < text.size() && text[i] == '$') {
        radix = 16;
        ++i;
    } else if (i < text.size() && text[i] == '%') {
        radix = 2;
        ++i;
    }
    // Unsigned arithmetic wraps by definition; the cast back to signed is two's complement.
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], radix);
        if (digit < 0) {
            break;
        }
        value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    }
    if (negative) {
        value = 0 - value;
    }
    return static_cast<int64_t>(value);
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
