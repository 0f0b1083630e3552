/*
 * Turns palette files into colour bytes and back. For reading, the format is detected from the
 * content or the extension, one decoder per format checks the bytes and collects the entries, and
 * ApplyDecodedPalette lays them over the palette in use, changing its depth where the file calls
 * for it. For writing, EncodePaletteFile converts the values to the format's depth before
 * EncodePalette lays them out. A decoder returns nothing for malformed input and may return fewer
 * than 256 entries, in which case the rest of the palette in use stays.
 */
#include "palette/palette_formats.h"

#include <algorithm>
#include <string>

#include "base/number.h"
#include "base/path.h"

namespace memsift {

namespace {

constexpr std::string_view kJascMagic = "JASC-PAL";
constexpr std::string_view kJascVersion = "0100";
constexpr std::string_view kGimpMagic = "GIMP Palette";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr uint16_t kRiffPaletteVersion = 0x0300;
constexpr size_t kRiffHeader = 12;  // "RIFF", size, "PAL "
constexpr size_t kChunkHeader = 8;  // id, size
constexpr size_t kActBytes = kPaletteBytes;
// The four extra bytes start with a two-byte count of colours; DecodeAct does not look at the last
// two.
constexpr size_t kActWithCountBytes = kPaletteBytes + 4;
constexpr int kGimpColumns = 16;

// The view borrows the bytes without copying them, so it and the lines cut from it last only as
// long as the buffer.
std::string_view AsText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view WithoutBom(std::string_view text) {
    return text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A text read line by line: "\n" ends a line, and a "\r" before it is dropped.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // Returns the next line, or nothing at the end of the text.
    std::optional<std::string_view> Next() {
        // A final "\n" does not produce an extra empty line: "a\n" gives "a" and then nothing.
        if (at_ >= text_.size()) return std::nullopt;
        // Without another "\n" find returns npos, which min turns into the end of the text, so an
        // unterminated last line is still returned.
        const size_t end = std::min(text_.find('\n', at_), text_.size());
        std::string_view line = text_.substr(at_, end - at_);
        at_ = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Reads a plain decimal number at the start of s (after blanks) that is at most `maximum`, and
// moves s past it. Nothing when there are no digits, the number is too large, or a character
// other than a blank follows it directly.
std::optional<uint32_t> TakeNumber(std::string_view& s, uint32_t maximum) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    size_t n = 0;
    uint64_t value = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
        value = value * 10 + static_cast<uint64_t>(s[n] - '0');
        // Testing after each digit keeps value small, so a long run of digits cannot overflow it:
        // with a maximum of 255, "2560" already fails at the 6.
        if (value > maximum) return std::nullopt;
        ++n;
    }
    // "12 5" gives 12 and leaves " 5" for the next call, while "12,5" gives nothing.
    if (n == 0 || (n < s.size() && !IsBlank(s[n]))) return std::nullopt;
    s.remove_prefix(n);
    return static_cast<uint32_t>(value);
}

// Reads "r g b" at the start of a line into out; the rest of the line is left in line.
bool TakeTriplet(std::string_view& line, std::vector<uint8_t>& out) {
    uint8_t rgb[3];
    for (uint8_t& c : rgb) {
        const std::optional<uint32_t> v = TakeNumber(line, 255);
        if (!v) return false;
        c = static_cast<uint8_t>(*v);
    }
    // Entries past the 256th are still checked but not stored. Three bytes are added at a time, so
    // out ends at exactly 768 at most.
    if (out.size() < kPaletteBytes) out.insert(out.end(), rgb, rgb + 3);
    return true;
}

std::optional<DecodedPalette> DecodeJasc(std::string_view text) {
    Lines lines(WithoutBom(text));
    const auto magic = lines.Next();
    const auto version = lines.Next();
    const auto countLine = lines.Next();
    if (!magic || Trimmed(*magic) != kJascMagic || !version || Trimmed(*version) != kJascVersion ||
        !countLine) {
        return std::nullopt;
    }
    std::string_view countText = Trimmed(*countLine);
    // The count only needs to be believable: every entry it promises must be there.
    const std::optional<uint32_t> count = TakeNumber(countText, UINT32_MAX / 2);
    // Anything after the count on its line makes the file malformed.
    if (!count || !countText.empty()) return std::nullopt;
    DecodedPalette out{PaletteFormat::Jasc, {}};
    // A huge count costs no more than the file's own lines, because the loop gives up at the first
    // one missing.
    for (uint32_t i = 0; i < *count; ++i) {
        const auto line = lines.Next();
        if (!line) return std::nullopt;
        std::string_view rest = *line;
        // Unlike in a GIMP palette, only blanks may follow the three numbers.
        if (!TakeTriplet(rest, out.rgb) || !Trimmed(rest).empty()) return std::nullopt;
    }
    return out;
}

// A header line of a GIMP palette: a word and a colon ("Name: x", "Columns: 16").
bool IsGimpField(std::string_view line, std::string_view* key, std::string_view* value) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    // Only letters may stand before the colon, so an entry such as "255 0 0 Name: x" is not taken
    // for a header line.
    for (const char c : line.substr(0, colon)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    *key = line.substr(0, colon);
    *value = Trimmed(line.substr(colon + 1));
    return true;
}

std::optional<DecodedPalette> DecodeGimp(std::string_view text) {
    Lines lines(WithoutBom(text));
    const auto magic = lines.Next();
    if (!magic || Trimmed(*magic) != kGimpMagic) return std::nullopt;
    DecodedPalette out{PaletteFormat::Gimp, {}};
    bool inEntries = false;
    while (const auto next = lines.Next()) {
        const std::string_view line = Trimmed(*next);
        // Blank lines and comments are skipped anywhere after the first line, and do not end the
        // header.
        if (line.empty() || line.front() == '#') continue;
        std::string_view key;
        std::string_view value;
        if (!inEntries && IsGimpField(line, &key, &value)) {
            if (key == "Columns") {
                // A count of columns for showing the palette; it must be a number all the same.
                const std::optional<uint32_t> columns = TakeNumber(value, 256);
                // TakeNumber has moved value past the number, so whatever is left is stray text.
                if (!columns || !value.empty()) return std::nullopt;
            }
            continue;
        }
        // The first line that is not a field ends the header for good; a "Name: x" after it is
        // read as an entry and fails.
        inEntries = true;
        std::string_view rest = line;
        if (!TakeTriplet(rest, out.rgb)) return std::nullopt;  // the rest of the line is a name
    }
    return out;
}

// The caller must make sure that four bytes are there. Each byte is widened to unsigned before its
// shift, so the top one cannot run into a sign bit.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Does not check the length: b must hold at least id.size() bytes from at on.
bool IdIs(std::span<const uint8_t> b, size_t at, std::string_view id) {
    return std::equal(id.begin(), id.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Walks the chunks from the end of the 12-byte header and decodes the first "data" chunk, passing
// over the others by their size. Each size is checked against the end of the RIFF before anything
// behind it is read.
std::optional<DecodedPalette> DecodeRiff(std::span<const uint8_t> b) {
    if (b.size() < kRiffHeader || !IdIs(b, 0, "RIFF") || !IdIs(b, 8, "PAL ")) return std::nullopt;
    // Sizes in 64 bits: a size near 2^32 must not wrap past the checks.
    const uint64_t riffEnd = uint64_t{8} + Le32(b, 4);
    // The stated size must cover at least "PAL "; bytes beyond the stated end are allowed and
    // ignored.
    if (riffEnd > b.size() || riffEnd < kRiffHeader) return std::nullopt;  // truncated
    uint64_t at = kRiffHeader;
    // Room for a whole chunk header is needed to read the id and size. Each round moves on by at
    // least those 8 bytes, so the loop ends even when sizes are 0.
    while (at + kChunkHeader <= riffEnd) {
        const uint64_t size = Le32(b, at + 4);
        const uint64_t body = at + kChunkHeader;
        if (body + size > riffEnd) return std::nullopt;  // a chunk running past the file
        if (IdIs(b, at, "data")) {
            // The chunk opens with a two-byte version, which is not checked, and a two-byte count.
            if (size < 4) return std::nullopt;
            const uint32_t count = Le16(b, body + 2);
            // Four bytes per entry follow the first four, so 256 entries need a chunk of at least
            // 1028 bytes.
            if (4 + uint64_t{count} * 4 > size) return std::nullopt;  // the count lies
            DecodedPalette out{PaletteFormat::Riff, {}};
            // The count may go up to 65535, but only the first 256 entries are taken.
            for (uint32_t i = 0; i < std::min<uint32_t>(count, kPaletteEntries); ++i) {
                const uint64_t e = body + 4 + uint64_t{i} * 4;
                // Red, green, blue; the flags byte is dropped.
                out.rgb.insert(out.rgb.end(), {b[e], b[e + 1], b[e + 2]});
            }
            return out;
        }
        // A chunk of size 5 takes 6 bytes after its header, so the next one is found at body + 6.
        at = body + size + (size & 1);  // chunks are padded to an even size
    }
    return std::nullopt;  // no data chunk
}

// The format has no signature to test, so the length alone decides: 768 bytes are 256 colours, 772
// bytes carry a count as well, and any other length is refused.
std::optional<DecodedPalette> DecodeAct(std::span<const uint8_t> b) {
    size_t entries = kPaletteEntries;
    if (b.size() == kActWithCountBytes) {
        // The count has its high byte first, unlike the numbers in a RIFF file: bytes 1 and 0 mean
        // 256.
        entries = static_cast<size_t>(b[kActBytes]) << 8 | b[kActBytes + 1];
        if (entries > kPaletteEntries) return std::nullopt;  // the count lies
        // A count of 0 would load nothing from a file that holds 256 colours: writers that leave
        // the count unset mean all of them.
        if (entries == 0) entries = kPaletteEntries;
    } else if (b.size() != kActBytes) {
        return std::nullopt;
    }
    return DecodedPalette{
        PaletteFormat::Act,
        std::vector<uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(3 * entries))};
}

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Writes byte by byte, low byte first, so the result does not depend on the machine's own byte
// order.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
}
void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

// Right-aligns a number in three characters, as GIMP writes its entries.
std::string Width3(int v) {
    std::string s = Decimal(v);
    // The min keeps the unsigned subtraction from wrapping for text longer than three characters.
    // 7 gets two blanks, 255 none.
    return std::string(3 - std::min<size_t>(s.size(), 3), ' ') + s;
}

}  // namespace

// A raw file does not say which depth its bytes are in, so the callers fall back on a depth given
// to them.
std::optional<PaletteDepth> FormatDepth(PaletteFormat format) {
    if (format == PaletteFormat::Raw) return std::nullopt;
    return PaletteDepth::Eight;
}

const char* PaletteExtension(PaletteFormat format) {
    switch (format) {
        case PaletteFormat::Gimp:
            return "gpl";
        case PaletteFormat::Act:
            return "act";
        case PaletteFormat::Raw:
        case PaletteFormat::Jasc:
        case PaletteFormat::Riff:
            break;
    }
    return "pal";
}

PaletteFormat DetectPaletteFormat(std::span<const uint8_t> bytes, std::string_view extension) {
    // The content is tried before the extension, so a JASC file named .act is still read as JASC.
    // A byte order mark is skipped for the two text formats only. The extension is compared
    // without a dot.
    const std::string_view text = WithoutBom(AsText(bytes));
    if (text.starts_with(kJascMagic)) return PaletteFormat::Jasc;
    if (text.starts_with(kGimpMagic)) return PaletteFormat::Gimp;
    if (AsText(bytes).starts_with("RIFF")) return PaletteFormat::Riff;
    const std::string ext = ToLowerAscii(extension);
    if (ext == "gpl") return PaletteFormat::Gimp;
    if (ext == "act") return PaletteFormat::Act;
    return PaletteFormat::Raw;
}

std::optional<DecodedPalette> DecodePalette(std::span<const uint8_t> bytes, PaletteFormat format) {
    switch (format) {
        case PaletteFormat::Raw:
            // A short file gives the bytes it has, even if they end in the middle of an entry, and
            // an empty one gives none; neither is an error.
            return DecodedPalette{
                PaletteFormat::Raw,
                std::vector<uint8_t>(bytes.begin(),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                         bytes.size(), kPaletteBytes)))};
        case PaletteFormat::Jasc:
        case PaletteFormat::Gimp:
            if (bytes.size() > kMaxPaletteFileBytes) return std::nullopt;
            return format == PaletteFormat::Jasc ? DecodeJasc(AsText(bytes))
                                                 : DecodeGimp(AsText(bytes));
        case PaletteFormat::Riff:
            return DecodeRiff(bytes);
        case PaletteFormat::Act:
            return DecodeAct(bytes);
    }
    return std::nullopt;
}

// Writes the values as they are, so they must already be in the depth the format expects;
// EncodePaletteFile sees to that.
std::vector<uint8_t> EncodePalette(const PaletteBytes& values, PaletteFormat format) {
    std::vector<uint8_t> out;
    switch (format) {
        case PaletteFormat::Raw:
        case PaletteFormat::Act:
            // An ACT file is written without the count, as the plain 768 bytes that DecodeAct
            // takes as 256 colours.
            out.assign(values.begin(), values.end());
            break;
        case PaletteFormat::Jasc:
            AppendText(out, "JASC-PAL\r\n0100\r\n256\r\n");
            for (int i = 0; i < kPaletteEntries; ++i) {
                AppendText(out, Decimal(values[3 * i]) + " " + Decimal(values[3 * i + 1]) + " " +
                                    Decimal(values[3 * i + 2]) + "\r\n");
            }
            break;
        case PaletteFormat::Riff: {
            // The version and count take 4 bytes and the entries 1024, so this is 1028. The RIFF
            // size is then 4 + 8 + 1028 = 1040, and the file, with the 8 bytes before that count
            // starts, 1048.
            const uint32_t dataSize = 4 + 4 * kPaletteEntries;
            AppendText(out, "RIFF");
            PutLe32(out, 4 + kChunkHeader + dataSize);  // "PAL " and the data chunk
            // The form type "PAL " ends in a blank, so this is that type followed directly by the
            // chunk id "data".
            AppendText(out, "PAL data");
            PutLe32(out, dataSize);
            PutLe16(out, kRiffPaletteVersion);
            PutLe16(out, kPaletteEntries);
            for (int i = 0; i < kPaletteEntries; ++i) {
                out.insert(out.end(), {values[3 * i], values[3 * i + 1], values[3 * i + 2], 0});
            }
            break;
        }
        case PaletteFormat::Gimp:
            AppendText(out,
                       "GIMP Palette\nName: Memsift\nColumns: " + Decimal(kGimpColumns) + "\n#\n");
            for (int i = 0; i < kPaletteEntries; ++i) {
                AppendText(out, Width3(values[3 * i]) + " " + Width3(values[3 * i + 1]) + " " +
                                    Width3(values[3 * i + 2]) + "\tIndex " + Decimal(i) + "\n");
            }
            break;
    }
    return out;
}

PaletteBytes ConvertPaletteDepth(const PaletteBytes& palette, PaletteDepth from, PaletteDepth to) {
    if (from == to) return palette;
    PaletteBytes out{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        const uint8_t* e = &palette[3 * i];
        if (to == PaletteDepth::Eight) {
            // Going through the drawn colour keeps what was on screen, carries included: red 64
            // scales to 259, which becomes red 3 and adds 1 to green.
            const auto drawn = static_cast<uint32_t>(EntryColour(e[0], e[1], e[2], from));
            out[3 * i] = static_cast<uint8_t>(drawn);
            out[3 * i + 1] = static_cast<uint8_t>(drawn >> 8);
            out[3 * i + 2] = static_cast<uint8_t>(drawn >> 16);
        } else {
            // Adding 127 rounds to the nearest value instead of down: 128 gives 8191 / 255 = 32,
            // where plain division would give 31. A value of 0..63 converted to 8 bits therefore
            // comes back unchanged.
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = static_cast<uint8_t>((e[c] * 63 + 127) / 255);
        }
    }
    return out;
}

void ApplyDecodedPalette(const DecodedPalette& file, std::optional<PaletteDepth> rawDepth,
                         PaletteBytes& palette, PaletteDepth& depth) {
    const std::optional<PaletteDepth> own =
        file.format == PaletteFormat::Raw ? rawDepth : FormatDepth(file.format);
    // The palette in use is converted before the file is laid over it, because a short file
    // replaces only its start: after a 16-colour file, entries 16 to 255 must still look right at
    // the new depth. A raw file without a given depth changes neither.
    if (own && *own != depth) {
        palette = ConvertPaletteDepth(palette, depth, *own);
        depth = *own;
    }
    std::copy_n(file.rgb.begin(), std::min<size_t>(file.rgb.size(), kPaletteBytes),
                palette.begin());
}

std::vector<uint8_t> EncodePaletteFile(const PaletteBytes& palette, PaletteDepth depth,
                                       PaletteFormat format, PaletteDepth rawDepth) {
    // rawDepth counts only for a raw file; the other formats are written in 8-bit values.
    const PaletteDepth target = FormatDepth(format).value_or(rawDepth);
    return EncodePalette(ConvertPaletteDepth(palette, depth, target), format);
}

}  // namespace memsift
