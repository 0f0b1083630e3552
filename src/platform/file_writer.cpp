#include "platform/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/path.h"

namespace memsift {

namespace {

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

WriteStatus WriteInPlace(const std::string& path, std::span<const uint8_t> bytes) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging the program.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return WriteStatus::CannotCreate;
    const bool written = WriteAll(fd, bytes);
    const bool closed = close(fd) == 0;
    return written && closed ? WriteStatus::Ok : WriteStatus::CannotWrite;
}

// The file a path leads to: a link is followed, so that saving through it replaces the file it
// points at rather than the link.
std::string RealTarget(const std::string& path) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

const char* WriteStatusText(WriteStatus status) {
    switch (status) {
        case WriteStatus::Ok:
            return "";
        case WriteStatus::CannotCreate:
            return "Error creating file:";
        case WriteStatus::CannotWrite:
            return "Error writing file:";
    }
    return "";
}

WriteStatus CommitFile(const std::string& path, std::span<const uint8_t> bytes) {
    if (path.empty()) return WriteStatus::CannotCreate;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return WriteStatus::CannotCreate;
    if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(path, bytes);

    const std::string target = RealTarget(path);
    const std::string folder = FolderPart(target);
    std::string temp = (folder.empty() ? std::string("./") : folder) + ".memsift-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return WriteStatus::CannotCreate;
    temp.assign(name.data());
    fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode());
    const bool written = WriteAll(fd, bytes);
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        unlink(temp.c_str());
        return WriteStatus::CannotWrite;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return WriteStatus::CannotCreate;
    }
    return WriteStatus::Ok;
}

}  // namespace memsift
