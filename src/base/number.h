#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace memsift {

// Reads a number the way every numeric field of the tool reads it: leading blanks and tabs are
// skipped, one optional sign is taken, then decimal digits, or "$" and hexadecimal digits, or "%"
// and binary digits, stopping at the first other character. No digits gives 0. The value wraps
// modulo 2^64 on overflow, so any text gives a result.
[[nodiscard]] int64_t ParseNumber(std::string_view text);

// Says whether ParseNumber reads all of `text`: at least one digit, and nothing after the digits
// but blanks and tabs. Command lines check this first, so that a word the fields would read in
// part ("0x10" is 0, "12k" is 12) is refused instead of taken for another number.
[[nodiscard]] bool IsWholeNumber(std::string_view text);

// Says whether the value of a number's digits (its sign aside) is below 2^64, so that ParseNumber
// gives it without wrapping. Command lines refuse a larger one rather than take what it wraps to.
[[nodiscard]] bool FitsIn64Bits(std::string_view text);

// Returns the low 32 bits of a value as a signed number (two's complement), with no undefined
// behaviour for any input.
[[nodiscard]] constexpr int32_t Low32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Returns the plain signed decimal text of a number, as every field and title shows numbers.
[[nodiscard]] std::string Decimal(int64_t value);

// Returns a value with a fixed number of decimals ("0.52"), as scores and fits are shown in
// reasons, lists and tables.
[[nodiscard]] std::string Fixed(double value, int decimals = 2);

// Returns the base-2 logarithm of a positive finite value, to within 1e-12, without the maths
// library (memsift-cli starts without loading it). Zero, negative and non-finite values give 0.
[[nodiscard]] double Log2(double value);

}  // namespace memsift
