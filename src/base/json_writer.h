#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace memsift {

// Builds one JSON text left to right: objects, arrays, keys and values, with commas put in by
// itself. Numbers are written the same way on every machine (scores with 4 decimals), so the same
// results give the same bytes.
class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view text);
    JsonWriter& Int(int64_t value);
    JsonWriter& Uint(uint64_t value);
    JsonWriter& Score(double value);  // fixed, 4 decimals
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    JsonWriter& OptionalUint(const std::optional<uint64_t>& value);

    [[nodiscard]] const std::string& text() const { return text_; }

private:
    void Separate();
    std::string text_;
    bool needComma_ = false;
};

// Returns text as a JSON string literal, quotes included: ", \ and control characters escaped,
// bytes above 127 passed through.
[[nodiscard]] std::string JsonQuoted(std::string_view text);

}  // namespace memsift
