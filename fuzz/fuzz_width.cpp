// The width guess on random bytes and options: widths are ranked once each within the bounds
// asked and the bytes looked at, best first by its own rule, and a proposed start lies inside the
// first row.

#include <algorithm>
#include <vector>

#include "detect/width_guess.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memsift::fuzz::Input in(data, size);
    memsift::WidthOptions options;
    options.minWidth = 1 + in.Take<uint16_t>() % 700;
    options.maxWidth = in.Take<uint16_t>() % 700;
    options.trimToPicture = (in.Take<uint8_t>() & 1) != 0;
    const auto start = in.Take<uint64_t>();
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    const std::vector<uint8_t> region(rest, rest + n);

    memsift::WidthAnalyzer analyzer;
    const memsift::WidthGuess g = analyzer.Guess(region, start, options);
    FUZZ_CHECK(!g.reason.empty());
    FUZZ_CHECK(g.analysedBytes <= n);
    std::vector<int32_t> widths;
    for (const memsift::WidthCandidate& c : g.ranked) {
        FUZZ_CHECK(c.width >= options.minWidth && c.width <= options.maxWidth);
        FUZZ_CHECK(c.score >= 0 && c.score <= 1);
        widths.push_back(c.width);
    }
    std::sort(widths.begin(), widths.end());
    FUZZ_CHECK(std::adjacent_find(widths.begin(), widths.end()) == widths.end());
    FUZZ_CHECK(g.proposedStart >= start);
    if (!g.ranked.empty()) FUZZ_CHECK(g.proposedStart - start < uint64_t(g.width()));
    // The same bytes give the same answer.
    const memsift::WidthGuess again = analyzer.Guess(region, start, options);
    FUZZ_CHECK(again.width() == g.width() && again.proposedStart == g.proposedStart);
    return 0;
}
