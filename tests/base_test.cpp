/*
 * Pins down how text becomes numbers and how paths are split, mostly as tables of input and
 * expected result. Number parsing and path splitting run as parameterised suites, one test per
 * table row, so a new case is just a new row; the other tests loop over a local list or state
 * their cases directly. The number tests belong together: parsing wraps modulo 2^64, while
 * separate checks tell whether a text is a number to its end and whether its value fits without
 * wrapping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>

#include "base/number.h"
#include "base/path.h"

namespace memsift {
namespace {

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct NumberCase {
    const char* name;
    const char* text;
    int64_t expected;
};

// A sign stands before the base mark, $ for hex or % for binary, so -$10 is -16. In the last row
// 9223372036854775808 is 2^63, which read as signed is INT64_MIN.
constexpr NumberCase kNumberCases[] = {
    {"Plain", "320", 320},
    {"LeadingZeros", "000", 0},
    {"Empty", "", 0},
    {"NoDigits", "abc", 0},
    {"BlanksAndTabs", " \t 42", 42},
    {"StopsAtOtherCharacter", "12x34", 12},
    {"Negative", "-5", -5},
    {"PlusSign", "+7", 7},
    {"OnlyOneSign", "--5", 0},
    {"SignThenBlankStops", "- 5", 0},
    {"Hex", "$100", 256},
    {"HexMixedCase", "$fF", 255},
    {"HexStopsAtG", "$1g", 1},
    {"NegativeHex", "-$10", -16},
    {"Binary", "%101", 5},
    {"BinaryStopsAtTwo", "%1012", 5},
    {"DollarAlone", "$", 0},
    {"TwoToThe32PlusOne", "4294967297", (int64_t{1} << 32) + 1},
    {"Int64Max", "9223372036854775807", INT64_MAX},
    // 2^64 + 5 wraps to 5.
    {"WrapsModulo2To64", "18446744073709551621", 5},
    {"WrapsNegative", "9223372036854775808", INT64_MIN},
};

// GoogleTest finds this through the type's namespace and prints the name in place of the struct's
// raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class ParseNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, ReadsAsTheFieldsDo) {
    EXPECT_EQ(ParseNumber(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ParseNumberTest, testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsWholeNumberTest, OnlyWordsTheFieldsReadToTheEnd) {
    struct Case {
        const char* text;
        bool whole;
    };
    // Blanks are allowed at both ends but a line break is not, and a base mark needs at least one
    // digit after it.
    const Case cases[] = {
        {"320", true},   {" \t42 ", true}, {"-5", true},     {"+7", true},   {"$fF", true},
        {"-$10", true},  {"%101", true},    {"18446744073709551621", true},  // wraps, but is a number
        {"", false},     {"abc", false},    {"12x34", false}, {"0x10", false}, {"$", false},
        {"-", false},    {"--5", false},    {"- 5", false},   {"$1g", false}, {"%1012", false},
        {"12 3", false}, {"5\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWholeNumber(c.text), c.whole) << '"' << c.text << '"';
}

// The limit is on the digits without their sign, so -18446744073709551615 fits although an int64_t
// cannot hold it. Leading zeros do not count.
TEST(FitsIn64BitsTest, UpTo2To64Less1InEveryBase) {
    for (const char* fits : {"0", "18446744073709551615", "-18446744073709551615", "$FFFFFFFFFFFFFFFF",
                             "%1111111111111111111111111111111111111111111111111111111111111111", "00018446744073709551615"}) {
        EXPECT_TRUE(FitsIn64Bits(fits)) << fits;
    }
    for (const char* wraps : {"18446744073709551616", "-18446744073709551616", "99999999999999999999", "$10000000000000000",
                              "%10000000000000000000000000000000000000000000000000000000000000000"}) {
        EXPECT_FALSE(FitsIn64Bits(wraps)) << wraps;
    }
}

TEST(Log2Test, AgreesWithTheMathsLibraryAcrossTheRange) {
    // Powers of two, both sides of the series' switch at the square root of 2, values near 1,
    // shares as entropies take them, large counts and a subnormal.
    const double values[] = {1.0, 2.0, 0.5, 1024.0, 1.4142135623730950, 1.4142135623730952,
                             1.0000001, 0.9999999, 3.0, 0.7, 1.0 / 3.0, 1e-6, 123456789.0,
                             1e300, 4.9406564584124654e-324, 2.2250738585072014e-308};
    // The tolerance is absolute for small logarithms and grows with large ones: 1e-12 for 0.5, but
    // 1e-11 for 1024, whose logarithm is 10.
    for (const double v : values) EXPECT_NEAR(Log2(v), std::log2(v), 1e-12 * std::max(1.0, std::fabs(std::log2(v)))) << v;
    // These have no finite logarithm; the result is 0, not an infinity or NaN that would spread
    // through a sum.
    const double nothings[] = {0.0, -1.0, HUGE_VAL, NAN};
    for (const double nothing : nothings) EXPECT_EQ(Log2(nothing), 0.0) << nothing;
}

// Bit 31 becomes the sign, so 2^31 gives INT32_MIN, while INT64_MIN has only zeros in its low half
// and gives 0.
TEST(Low32Test, CutsToTheLow32BitsAsSigned) {
    EXPECT_EQ(Low32((int64_t{1} << 32) + 1), 1);
    EXPECT_EQ(Low32(int64_t{1} << 31), INT32_MIN);
    EXPECT_EQ(Low32(-1), -1);
    EXPECT_EQ(Low32(INT64_MIN), 0);
    EXPECT_EQ(Low32(0xFFFFFFFFLL), -1);
}

struct PathCase {
    const char* path;
    const char* folder;
    const char* extension;
};

// Both slashes separate, and the folder keeps its last one. A name that only starts with a dot has
// no extension, nor does one with a blank after the dot.
constexpr PathCase kPathCases[] = {
    {"/tmp/dump.bin", "/tmp/", "bin"},
    {"dump.bin", "", "bin"},
    {"C:\\games\\pic.PAL", "C:\\games\\", "PAL"},
    {"/a/b/", "/a/b/", ""},
    {".pal", "", ""},
    {"/x/.pal", "/x/", ""},
    {"x\\.pal", "x\\", ""},
    {"/x.d/file", "/x.d/", ""},
    {"name.with space", "", ""},
    {"archive.tar.gz", "", "gz"},
    {"trailingdot.", "", ""},
    {"noext", "", ""},
    {"", "", ""},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.path; }

class PathTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathTest, SplitsFolderAndExtension) {
    EXPECT_EQ(FolderPart(GetParam().path), GetParam().folder);
    EXPECT_EQ(Extension(GetParam().path), GetParam().extension);
}

// No name generator here: paths hold characters that test names may not, so the tests are
// numbered.
INSTANTIATE_TEST_SUITE_P(Paths, PathTest, testing::ValuesIn(kPathCases));

TEST(EnsureExtensionTest, AppendsUnlessTheLastFourCharactersMatch) {
    EXPECT_EQ(EnsureExtension("shot", "png"), "shot.png");
    EXPECT_EQ(EnsureExtension("shot.PNG", "png"), "shot.PNG");
    EXPECT_EQ(EnsureExtension("shot.bmp", "png"), "shot.bmp.png");
    EXPECT_EQ(EnsureExtension("colors", "pal"), "colors.pal");
    EXPECT_EQ(EnsureExtension("COLORS.PAL", "pal"), "COLORS.PAL");
    EXPECT_EQ(EnsureExtension("a.bin", "pal"), "a.bin.pal");
    EXPECT_EQ(EnsureExtension(".pal", "pal"), ".pal");   // compared whole: four characters
    EXPECT_EQ(EnsureExtension("pal", "pal"), "pal.pal");  // shorter than four
    EXPECT_EQ(EnsureExtension("", "bin"), ".bin");
}

// Bytes outside ASCII pass unchanged, which keeps the two-byte UTF-8 letter intact.
TEST(ToLowerAsciiTest, LowersLettersOnly) {
    EXPECT_EQ(ToLowerAscii("Picture.PAL"), "picture.pal");
    EXPECT_EQ(ToLowerAscii("\xC3\x84.PAL"), "\xC3\x84.pal");
}

}  // namespace
}  // namespace memsift
