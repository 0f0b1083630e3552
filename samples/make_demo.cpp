// Makes the demo dump: 256 KiB that look like the memory of an old mode 13h program, with a
// palette, a 320 x 200 picture drawn in that palette and a small sprite sheet hidden among code-like
// and data-like bytes. Also writes the palette alone as a .pal file.
//
//   memsift_make_demo DUMP.bin PALETTE.pal
//
// Where things are (all offsets decimal):
//   palette       768 bytes at 45041  (four 64-entry ramps: sky, grass, sunset, grey)
//   picture     64000 bytes at 84486  (row width 320)
//   sprite sheet 3072 bytes at 237571 (row width 96: two rows of six 16 x 16 sprites)
// Everything is computed from fixed seeds: the same bytes on every build.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t kDumpSize = 256 * 1024;
constexpr size_t kPaletteAt = 45041;
constexpr size_t kPictureAt = 84486;
constexpr size_t kSpritesAt = 237571;
constexpr int kPicW = 320;
constexpr int kPicH = 200;
constexpr int kSheetW = 96;
constexpr int kSheetH = 32;

// Ramp starts in the palette.
constexpr int kSky = 0;
constexpr int kGrass = 64;
constexpr int kSunset = 128;
constexpr int kGrey = 192;

struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Code-like filler: function prologues, moves, calls, interrupt calls and returns.
void FillCode(std::vector<uint8_t>& d, size_t from, size_t to, Lcg& rng) {
    static const std::vector<std::vector<uint8_t>> fragments = {
        {0x55, 0x89, 0xE5},       {0x83, 0xEC, 0x10}, {0xB8, 0x13, 0x00}, {0xCD, 0x10},
        {0xCD, 0x21},             {0xC3},             {0x5D, 0xC3},       {0x8B, 0x46, 0x04},
        {0x89, 0x46, 0xFC},       {0xE8, 0x00, 0x00}, {0x74, 0x05},       {0x75, 0xF2},
        {0x3C, 0x0D},             {0xBA, 0xC8, 0x03}, {0xEE},             {0x42},
        {0xF3, 0xA4},             {0x1E, 0x06},       {0x07, 0x1F},       {0x90},
    };
    size_t p = from;
    while (p < to) {
        const auto& f = fragments[rng.Below(static_cast<uint32_t>(fragments.size()))];
        for (size_t i = 0; i < f.size() && p < to; ++i) {
            uint8_t b = f[i];
            // Operands vary; opcodes do not.
            if (i > 0 && f.size() == 3 && rng.Below(3) == 0) b = static_cast<uint8_t>(rng.Next());
            d[p++] = b;
        }
    }
}

// Data-like filler: message strings, a sine table, word counters and zero runs.
void FillData(std::vector<uint8_t>& d, size_t from, size_t to, Lcg& rng) {
    static const char* const kStrings[] = {
        "Not enough memory$", "Error loading LEVEL1.DAT$", "Press any key to continue$",
        "HIGH SCORES", "(C) 1993 MEMSIFT DEMO SOFTWARE", "VGA required$", "SOUND.CFG",
        "GAME OVER", "Insert disk 2$",
    };
    size_t p = from;
    while (p < to) {
        switch (rng.Below(4)) {
            case 0: {
                const std::string s = kStrings[rng.Below(9)];
                for (char c : s) {
                    if (p < to) d[p++] = static_cast<uint8_t>(c);
                }
                if (p < to) d[p++] = 0;
                break;
            }
            case 1:
                for (int i = 0; i < 256 && p < to; ++i) {
                    d[p++] = static_cast<uint8_t>(128 + 127 * std::sin(i * 2 * M_PI / 256));
                }
                break;
            case 2:
                for (uint16_t i = 0; i < 64 && p + 1 < to; ++i) {
                    const auto w = static_cast<uint16_t>(i * 40 + rng.Below(8));
                    d[p++] = static_cast<uint8_t>(w);
                    d[p++] = static_cast<uint8_t>(w >> 8);
                }
                break;
            default: {
                const size_t n = 32 + rng.Below(480);
                for (size_t i = 0; i < n && p < to; ++i) d[p++] = 0;
                break;
            }
        }
    }
}

uint8_t Ramp(int from, int to, int i, int n) {
    return static_cast<uint8_t>(from + (to - from) * i / (n - 1));
}

std::array<uint8_t, 768> MakePalette() {
    std::array<uint8_t, 768> pal{};
    for (int i = 0; i < 64; ++i) {
        uint8_t* sky = &pal[3 * (kSky + i)];
        sky[0] = Ramp(2, 40, i, 64);
        sky[1] = Ramp(4, 56, i, 64);
        sky[2] = Ramp(24, 63, i, 64);
        uint8_t* grass = &pal[3 * (kGrass + i)];
        grass[0] = Ramp(2, 30, i, 64);
        grass[1] = Ramp(12, 60, i, 64);
        grass[2] = Ramp(2, 14, i, 64);
        uint8_t* sun = &pal[3 * (kSunset + i)];
        sun[0] = Ramp(40, 63, i, 64);
        sun[1] = Ramp(8, 60, i, 64);
        sun[2] = Ramp(0, 20, i, 64);
        uint8_t* grey = &pal[3 * (kGrey + i)];
        grey[0] = grey[1] = grey[2] = static_cast<uint8_t>(i);
    }
    return pal;
}

// A 5 x 7 font for the few letters of the title.
const uint8_t* Glyph(char c) {
    static const uint8_t kM[7] = {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11};
    static const uint8_t kE[7] = {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F};
    static const uint8_t kS[7] = {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E};
    static const uint8_t kI[7] = {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E};
    static const uint8_t kF[7] = {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10};
    static const uint8_t kT[7] = {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04};
    switch (c) {
        case 'M': return kM;
        case 'E': return kE;
        case 'S': return kS;
        case 'I': return kI;
        case 'F': return kF;
        case 'T': return kT;
        default: return nullptr;
    }
}

std::vector<uint8_t> MakePicture() {
    std::vector<uint8_t> pic(kPicW * kPicH);
    const int horizon = 120;
    for (int y = 0; y < kPicH; ++y) {
        for (int x = 0; x < kPicW; ++x) {
            uint8_t c;
            if (y < horizon) {
                c = static_cast<uint8_t>(kSky + 63 - y * 50 / horizon);
            } else {
                // Furrows that close in towards the horizon.
                const int depth = y - horizon + 1;
                const int stripe = ((x - 160) * 16 / depth + 1000) / 4 % 2;
                c = static_cast<uint8_t>(kGrass + 10 + depth * 40 / 80 + stripe * 8);
            }
            // The sun, brightest at its centre.
            const double dx = x - 236;
            const double dy = y - 58;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r < 30) c = static_cast<uint8_t>(kSunset + 63 - static_cast<int>(r * 1.6));
            pic[y * kPicW + x] = c;
        }
    }
    // Mountains: two ridges of grey, lit from the right.
    for (int x = 0; x < kPicW; ++x) {
        const int top = horizon - 20 - static_cast<int>(30 * std::fabs(std::sin(x * 0.021)) +
                                                       12 * std::sin(x * 0.07 + 1));
        for (int y = std::max(top, 0); y < horizon; ++y) {
            const int shade = 20 + (y - top) / 3 + (std::cos(x * 0.021) > 0 ? 14 : 0);
            pic[y * kPicW + x] = static_cast<uint8_t>(kGrey + std::min(shade, 63));
        }
    }
    // The title in white block letters with a dark shadow.
    const std::string title = "MEMSIFT";
    const int scale = 4;
    const int left = (kPicW - static_cast<int>(title.size()) * 6 * scale) / 2;
    for (int pass = 0; pass < 2; ++pass) {
        const int off = pass == 0 ? 2 : 0;
        const uint8_t colour = pass == 0 ? kGrey + 4 : kGrey + 63;
        for (size_t i = 0; i < title.size(); ++i) {
            const uint8_t* g = Glyph(title[i]);
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    if (((g[row] >> (4 - col)) & 1) == 0) continue;
                    for (int sy = 0; sy < scale; ++sy) {
                        for (int sx = 0; sx < scale; ++sx) {
                            const int x = left + static_cast<int>(i) * 6 * scale + col * scale + sx + off;
                            const int y = 140 + row * scale + sy + off;
                            pic[y * kPicW + x] = colour;
                        }
                    }
                }
            }
        }
    }
    return pic;
}

// Six 16 x 16 sprites a row, two rows: colour 0 is transparent.
std::vector<uint8_t> MakeSprites() {
    std::vector<uint8_t> sheet(kSheetW * kSheetH, 0);
    for (int s = 0; s < 12; ++s) {
        const int ox = (s % 6) * 16;
        const int oy = (s / 6) * 16;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const double dx = x - 7.5;
                const double dy = y - 7.5;
                bool on = false;
                switch (s % 6) {
                    case 0: on = dx * dx + dy * dy < 49; break;                  // ball
                    case 1: on = std::fabs(dx) + std::fabs(dy) < 7.5; break;     // diamond
                    case 2: on = std::fabs(dx) < 7 && std::fabs(dy) < 7; break;  // block
                    case 3: on = std::fabs(dx) < 2 || std::fabs(dy) < 2; break;  // cross
                    case 4: on = y >= 2 && std::fabs(dx) < (y - 1) / 2.0; break;  // arrow head
                    default: on = (x + y) % 4 < 2 && dx * dx + dy * dy < 56; break;  // weave
                }
                if (!on) continue;
                const int ramp = s < 6 ? kSunset : kGrass;
                const int light = std::max(0, 63 - static_cast<int>((dx + dy + 16) * 1.8));
                sheet[(oy + y) * kSheetW + ox + x] = static_cast<uint8_t>(ramp + light);
            }
        }
    }
    return sheet;
}

bool Write(const char* path, const uint8_t* bytes, size_t n) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: memsift_make_demo DUMP.bin PALETTE.pal\n");
        return 2;
    }
    std::vector<uint8_t> dump(kDumpSize, 0);
    Lcg rng{0x13C0FFEEu};
    // Alternate stretches of code and data, as a program's image in memory has them.
    for (size_t p = 0; p < kDumpSize; p += 8192) {
        const size_t end = std::min(p + 8192, kDumpSize);
        if ((p / 8192) % 3 == 1) {
            FillData(dump, p, end, rng);
        } else {
            FillCode(dump, p, end, rng);
        }
    }
    const auto pal = MakePalette();
    std::copy(pal.begin(), pal.end(), dump.begin() + kPaletteAt);
    const auto pic = MakePicture();
    std::copy(pic.begin(), pic.end(), dump.begin() + kPictureAt);
    const auto sheet = MakeSprites();
    std::copy(sheet.begin(), sheet.end(), dump.begin() + kSpritesAt);

    if (!Write(argv[1], dump.data(), dump.size()) || !Write(argv[2], pal.data(), pal.size())) {
        std::perror("memsift_make_demo");
        return 1;
    }
    return 0;
}
