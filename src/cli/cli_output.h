#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace memsift {

// Where memsift-cli writes its output or its messages: a stream the caller owns (the tests' string
// streams), or a file descriptor of the process. Text and integers go to a descriptor without the
// stream library; a std::ostream over the same output is made only when code asks for one with
// stream(). A run that prints its version or writes an export to a file then never sets up the
// stream library, whose locale set-up alone costs more than the rest of memsift-cli's start.
class CliOutput {
  public:
    // Writes to stream, which must outlive this object.
    explicit CliOutput(std::ostream& stream);
    // Writes to the open descriptor fd. Buffered output goes out when flushed (and on destruction);
    // unbuffered output goes out at every write, as standard error does.
    CliOutput(int fd, bool buffered);
    ~CliOutput();
    CliOutput(const CliOutput&) = delete;
    CliOutput& operator=(const CliOutput&) = delete;

    CliOutput& operator<<(std::string_view text);
    CliOutput& operator<<(char c);
    template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>) CliOutput& operator<<(T n) {
        if constexpr (std::is_signed_v<T>) return Signed(n);
        return Unsigned(n);
    }

    // Writes bytes as they are. Returns whether they and everything before them got there.
    [[nodiscard]] bool Write(std::span<const uint8_t> bytes);
    // Sends what is buffered on. Returns whether every byte written so far got there.
    bool Flush();
    // A stream over the same output, for code written against std::ostream; made on first use.
    std::ostream& stream();
    // Says whether the output is a descriptor open on a terminal: a person is watching it, so a
    // progress line may be drawn there. A caller's stream never is.
    [[nodiscard]] bool IsTerminal() const;
    // Says whether `path` leads to what the output's descriptor is open on (/dev/stdout,
    // /proc/self/fd/1, or the very file standard output was sent to). A caller's stream never is.
    [[nodiscard]] bool Reaches(const std::string& path) const;

  private:
    class Sink;

    CliOutput& Signed(int64_t n);
    CliOutput& Unsigned(uint64_t n);
    void Append(const char* data, size_t size);

    std::ostream* stream_ = nullptr;  // the caller's stream, or the one made over fd_
    int fd_ = -1;
    bool buffered_ = false;
    bool failed_ = false;
    std::string buffer_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<std::ostream> ownStream_;
};

}  // namespace memsift
