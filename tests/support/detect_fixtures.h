#pragma once

// Small dumps for the detection tests, made from fixed seeds: pictures, palettes and the things
// that are not pictures or palettes but look a little like them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace memsift::fixtures {

// A fixed-seed generator: the same bytes on every machine.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

inline void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Uniformly random bytes (noise, compressed data).
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    Lcg rng{seed};
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng.Next());
    return out;
}

// English-like text.
inline std::vector<uint8_t> Text(size_t n) {
    static const char kWords[] =
        "the quick brown fox jumps over the lazy dog while memory dumps hold pictures and palettes "
        "Press any key to continue. Not enough memory to load LEVEL1.DAT\n";
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]);
    return out;
}

// A sine table of n entries, one period over 256, values 0..63.
inline std::vector<uint8_t> Sine6(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(std::lround(31.5 + 31.5 * std::sin(double(i) * 2 * M_PI / 256)));
    }
    return out;
}

// Little-endian 16-bit counters that climb by small steps.
inline std::vector<uint8_t> SmallInts16(size_t count, uint32_t seed) {
    Lcg rng{seed};
    std::vector<uint8_t> out;
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        v = (v + rng.Below(9)) % 4000;
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

// A heap's array of structures as a 64-bit program keeps them: `fields` little-endian 64-bit
// fields each, every field always zero, a small count, or a pointer (null now and then). Their rows
// line up at the structure's size like the rows of a picture, mostly zeros like a sprite's margins.
inline std::vector<uint8_t> PointerRecords(size_t n, int fields, uint32_t seed) {
    Lcg rng{seed};
    std::vector<int> kinds(static_cast<size_t>(fields));
    for (int& k : kinds) k = static_cast<int>(rng.Below(9));  // 0..4 zero, 5..6 count, 7..8 pointer
    std::vector<uint8_t> out;
    while (out.size() < n) {
        for (const int k : kinds) {
            uint64_t v = 0;
            if (k >= 7) {
                v = rng.Below(5) == 0 ? 0 : 0x00007f7f1c000000ull + 0x10ull * rng.Below(1u << 20);
            } else if (k >= 5) {
                v = rng.Below(64);
            }
            for (int b = 0; b < 8; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    out.resize(n);
    return out;
}

// Quiet unsigned 8-bit sound: a tone of `period` bytes `amplitude` steps about the silent level
// 128, its loudness swelling slowly. Its rows line up at the period like a picture's.
inline std::vector<uint8_t> QuietSound(size_t n, int period, int amplitude) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double swell = 1 + 0.5 * std::sin(double(i) / 900);
        out[i] = static_cast<uint8_t>(
            std::lround(128 + amplitude * swell * std::sin(2 * M_PI * double(i) / period)));
    }
    return out;
}

// A picture of w x h indices as art drawn with the ramps of a palette looks: smooth hills of
// colour in bands of one index (flat runs along the rows), with a dot of texture here and there
// (values 16..239).
inline std::vector<uint8_t> Picture(int w, int h, uint32_t seed) {
    Lcg rng{seed};
    const double fx = 0.04 + rng.Below(60) / 1000.0;
    const double fy = 0.04 + rng.Below(60) / 1000.0;
    const double phase = rng.Below(628) / 100.0;
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double hill = std::sin(x * fx + phase) * std::cos(y * fy) + 0.5 * std::sin((x - y) * 0.07);
            int v = 128 + int(60 * hill) / 4 * 4;
            if (rng.Below(8) == 0) v += 1 + int(rng.Below(3));
            out[size_t(y) * size_t(w) + size_t(x)] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

// `count` sprites of w x w stacked one after another (a sheet of width w): round blobs of
// colour on index 0.
inline std::vector<uint8_t> Sprites(int w, int count, uint32_t seed) {
    Lcg rng{seed};
    std::vector<uint8_t> out;
    for (int s = 0; s < count; ++s) {
        const double r = w * (0.3 + rng.Below(15) / 100.0);
        const int base = 32 + int(rng.Below(6)) * 32;
        for (int y = 0; y < w; ++y) {
            for (int x = 0; x < w; ++x) {
                const double dx = x - (w - 1) / 2.0;
                const double dy = y - (w - 1) / 2.0;
                const double d = std::sqrt(dx * dx + dy * dy);
                out.push_back(d < r ? static_cast<uint8_t>(base + int(d * 2)) : 0);
            }
        }
    }
    return out;
}

// A palette of 256 entries made of ramps of 16 (black first), values 0..top.
inline std::array<uint8_t, 768> RampPalette(int top, uint32_t seed) {
    Lcg rng{seed};
    std::array<uint8_t, 768> p{};
    for (int ramp = 0; ramp < 16; ++ramp) {
        const int r = int(rng.Below(100)), g = int(rng.Below(100)), b = int(rng.Below(100));
        for (int i = 0; i < 16; ++i) {
            const int k = ramp * 16 + i;
            p[size_t(3 * k)] = static_cast<uint8_t>(top * r * i / (100 * 15));
            p[size_t(3 * k + 1)] = static_cast<uint8_t>(top * g * i / (100 * 15));
            p[size_t(3 * k + 2)] = static_cast<uint8_t>(top * b * i / (100 * 15));
        }
    }
    // Greys in the last ramp: exact greys as real palettes have them.
    for (int i = 0; i < 16; ++i) {
        const int k = 240 + i;
        p[size_t(3 * k)] = p[size_t(3 * k + 1)] = p[size_t(3 * k + 2)] = static_cast<uint8_t>(top * i / 15);
    }
    p[0] = p[1] = p[2] = 0;
    return p;
}

// The index of the colour of `pal` nearest to (r, g, b), the first of equals.
inline uint8_t Nearest(const std::array<uint8_t, 768>& pal, int r, int g, int b) {
    int best = 0;
    int bestDistance = 1 << 30;
    for (int k = 0; k < 256; ++k) {
        const int dr = pal[size_t(3 * k)] - r, dg = pal[size_t(3 * k + 1)] - g, db = pal[size_t(3 * k + 2)] - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return static_cast<uint8_t>(best);
}

// A light table as games keep one per palette: `levels` rows of 256, row l holding for each colour
// the colour nearest to it dimmed by l / levels.
inline std::vector<uint8_t> ShadeTable(const std::array<uint8_t, 768>& pal, int levels) {
    std::vector<uint8_t> out;
    for (int l = 0; l < levels; ++l) {
        for (int k = 0; k < 256; ++k) {
            auto dim = [&](int c) { return pal[size_t(3 * k + c)] * (levels - l) / levels; };
            out.push_back(Nearest(pal, dim(0), dim(1), dim(2)));
        }
    }
    return out;
}

// A translucency table: 256 rows of 256, row a column b holding the colour nearest to the mix of
// colours a and b.
inline std::vector<uint8_t> BlendTable(const std::array<uint8_t, 768>& pal) {
    std::vector<uint8_t> out;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            auto mix = [&](int c) { return (pal[size_t(3 * a + c)] + pal[size_t(3 * b + c)]) / 2; };
            out.push_back(Nearest(pal, mix(0), mix(1), mix(2)));
        }
    }
    return out;
}

// An 8-bit palette of ramps of uneven length (6 to 31 colours), each from near black up to a hue
// of its own, as game palettes are laid out.
inline std::array<uint8_t, 768> UnevenRampPalette(uint32_t seed) {
    Lcg rng{seed};
    std::array<uint8_t, 768> p{};
    int k = 0;
    while (k < 256) {
        const int length = std::min(256 - k, 6 + int(rng.Below(26)));
        const int r = int(rng.Below(256)), g = int(rng.Below(256)), b = int(rng.Below(256));
        for (int i = 0; i < length; ++i, ++k) {
            p[size_t(3 * k)] = static_cast<uint8_t>(r * (i + 1) / length);
            p[size_t(3 * k + 1)] = static_cast<uint8_t>(g * (i + 1) / length);
            p[size_t(3 * k + 2)] = static_cast<uint8_t>(b * (i + 1) / length);
        }
    }
    return p;
}

}  // namespace memsift::fixtures
