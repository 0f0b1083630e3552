#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace memsift {

FileStat FileReader::Stat(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Only a name that really is not there is missing; a folder on the way that may not be
        // searched hides whether it is, and a name that is there but leads nowhere the kernel will
        // go (a loop of links, a name too long) is no missing file either.
        if (errno == EACCES || errno == EPERM) return {FileKind::Denied, 0};
        if (errno == ENOENT || errno == ENOTDIR) return {FileKind::Missing, 0};
        return {FileKind::Other, 0};
    }
    if (S_ISDIR(st.st_mode)) {
        return {FileKind::Folder, 0};
    }
    if (S_ISREG(st.st_mode)) {
        if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
            return {FileKind::Denied, 0};
        }
        return {FileKind::Regular, static_cast<uint64_t>(st.st_size)};
    }
    return {FileKind::Other, 0};
}

std::optional<size_t> FileReader::ReadAt(const std::string& path, uint64_t offset, uint8_t* dst,
                                         size_t capacity) const {
    // O_NONBLOCK keeps open() from waiting for a writer should the path have become a FIFO since
    // it was looked at; the fstat below then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    size_t done = 0;
    while (done < capacity) {
        const ssize_t n = pread(fd, dst + done, capacity - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done;
}

const FileReader& SystemFileReader() {
    static const FileReader reader;
    return reader;
}

}  // namespace memsift
