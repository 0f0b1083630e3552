#include "cli/cli_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <streambuf>

namespace memsift {

namespace {

// Buffered output goes out in pieces of about this size.
constexpr size_t kFlushAt = 64 * 1024;

// Writes all of data to fd, going on after interruptions and partial writes. Returns false on the
// first error.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The stream buffer behind stream() for a descriptor: what the stream writes joins the same buffer
// as text written directly, so the order holds whichever way each part was written.
class CliOutput::Sink : public std::streambuf {
  public:
    explicit Sink(CliOutput& owner) : owner_(owner) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        owner_.Append(&ch, 1);
        return owner_.failed_ ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        owner_.Append(s, static_cast<size_t>(n));
        return owner_.failed_ ? 0 : n;
    }
    int sync() override { return owner_.Flush() ? 0 : -1; }

  private:
    CliOutput& owner_;
};

CliOutput::CliOutput(std::ostream& stream) : stream_(&stream) {}

CliOutput::CliOutput(int fd, bool buffered) : fd_(fd), buffered_(buffered) {}

CliOutput::~CliOutput() { Flush(); }

CliOutput& CliOutput::operator<<(std::string_view text) {
    Append(text.data(), text.size());
    return *this;
}

CliOutput& CliOutput::operator<<(char c) {
    Append(&c, 1);
    return *this;
}

CliOutput& CliOutput::Signed(int64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    Append(digits, static_cast<size_t>(end - digits));
    return *this;
}

CliOutput& CliOutput::Unsigned(uint64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    Append(digits, static_cast<size_t>(end - digits));
    return *this;
}

void CliOutput::Append(const char* data, size_t size) {
    if (fd_ < 0) {
        stream_->write(data, static_cast<std::streamsize>(size));
        return;
    }
    buffer_.append(data, size);
    if (!buffered_ || buffer_.size() >= kFlushAt) Flush();
}

bool CliOutput::Write(std::span<const uint8_t> bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    if (fd_ < 0) {
        stream_->write(data, static_cast<std::streamsize>(bytes.size()));
        stream_->flush();
        return static_cast<bool>(*stream_);
    }
    // Large exports go straight out rather than through the buffer.
    if (!Flush()) return false;
    if (!WriteAll(fd_, data, bytes.size())) failed_ = true;
    return !failed_;
}

bool CliOutput::Flush() {
    if (fd_ < 0) {
        stream_->flush();
        return static_cast<bool>(*stream_);
    }
    if (!buffer_.empty()) {
        if (!failed_ && !WriteAll(fd_, buffer_.data(), buffer_.size())) failed_ = true;
        buffer_.clear();
    }
    return !failed_;
}

bool CliOutput::IsTerminal() const { return fd_ >= 0 && isatty(fd_) == 1; }

bool CliOutput::Reaches(const std::string& path) const {
    struct stat open {};
    struct stat named {};
    return fd_ >= 0 && fstat(fd_, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

std::ostream& CliOutput::stream() {
    if (fd_ < 0) return *stream_;
    if (!ownStream_) {
        sink_ = std::make_unique<Sink>(*this);
        ownStream_ = std::make_unique<std::ostream>(sink_.get());
    }
    return *ownStream_;
}

}  // namespace memsift
