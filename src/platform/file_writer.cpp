#include "platform/file_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace memsift {

namespace {

// The permission bits a written file may carry: never set-user-ID, set-group-ID or sticky, which
// would hand the saved bytes (taken from a dump) rights their writer never chose for them.
constexpr mode_t kPlainPermissions = 0777;

// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int kMaxLinkHops = 40;

// The temporary files being written, for a signal handler to remove: a slot's name is set only
// while its flag is clear, and the handler reads only names whose flag is set. More saves at once
// than slots go unlisted (and are not removed on a signal).
struct TemporarySlot {
    std::atomic<bool> listed{false};
    std::atomic<bool> taken{false};
    char name[PATH_MAX] = {};
};
std::array<TemporarySlot, 8> temporaries;

// Lists a temporary file's name; returns its slot, or nullptr when every slot is taken.
TemporarySlot* ListTemporary(const std::string& name) {
    if (name.size() >= PATH_MAX) return nullptr;
    for (TemporarySlot& slot : temporaries) {
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true)) continue;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.listed.store(true, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

void UnlistTemporary(TemporarySlot* slot) {
    if (slot == nullptr) return;
    slot->listed.store(false, std::memory_order_release);
    slot->taken.store(false, std::memory_order_release);
}

extern "C" void RemoveTemporariesAndEnd(int signal) {
    // Only async-signal-safe calls: unlink, then the signal's own action.
    for (TemporarySlot& slot : temporaries) {
        if (slot.listed.load(std::memory_order_acquire)) unlink(slot.name);
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
}

// Names tried for a temporary file before giving up (each a new random one).
constexpr int kTemporaryAttempts = 100;

// Six random letters and digits, as mkstemp uses.
std::string RandomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
        bits = (uint64_t(getpid()) << 32) ^ uint64_t(time(nullptr)) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    }
    std::string out(6, 'A');
    for (char& c : out) {
        c = kChars[bits % (sizeof kChars - 1)];
        bits /= sizeof kChars - 1;
    }
    return out;
}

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

// Everything up to and including the last "/", or "" for a name in the current folder.
std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Returns the name that truncating `path` would write: symbolic links are followed, also to a
// target that does not exist yet (a dangling link creates its target, as open(O_CREAT) would).
// Nothing for a loop or a link that cannot be read.
std::optional<std::string> FollowLinks(const std::string& path) {
    std::string name = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = readlink(name.c_str(), text.data(), text.size() - 1);
        if (n <= 0) return std::nullopt;
        const std::string target(text.data(), static_cast<size_t>(n));
        name = target[0] == '/' ? target : FolderOf(name) + target;
    }
    return std::nullopt;
}

// Returns the process's file mode creation mask. Read from /proc where the kernel tells it, since
// the only other way, setting it and putting it back, leaves a moment in which another thread (a
// rip writing in the background) would create its files with no mask at all.
mode_t CurrentUmask() {
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) close(fd);
    if (n > 0) {
        text[n] = '\0';
        if (const char* at = std::strstr(text, "\nUmask:")) {
            return static_cast<mode_t>(std::strtoul(at + 7, nullptr, 8));
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

mode_t NewFileMode() { return 0666 & ~CurrentUmask(); }

// Writes a device or FIFO where it is. O_NONBLOCK on opening: a FIFO without a reader fails at
// once instead of hanging the program. Cleared before writing: a reader slower than us fills the
// pipe, and then the writes wait for it rather than fail.
WriteStatus WriteToDevice(const std::string& path, std::span<const uint8_t> bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return WriteStatus::CannotCreate;
    const int flags = fcntl(fd, F_GETFL);
    const bool blocking = flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    const bool written = blocking && WriteAll(fd, bytes);
    const bool closed = close(fd) == 0;
    return written && closed ? WriteStatus::Ok : WriteStatus::CannotWrite;
}

// Truncates an existing regular file and writes it where it is, as any program that opens it for
// writing would: its other names, owner, group and permissions stay, but for the set-ID and sticky
// bits, which are cleared before the first byte lands. A failed write leaves it partly written,
// which is reported.
WriteStatus WriteInPlace(const std::string& target, mode_t mode, std::span<const uint8_t> bytes) {
    const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return WriteStatus::CannotCreate;
    if ((mode & ~kPlainPermissions & 07777) != 0) {
        // Only the owner or root may change the mode; anyone else's write makes the kernel clear
        // the set-ID bits itself.
        [[maybe_unused]] const int ignored = fchmod(fd, mode & kPlainPermissions);
    }
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    return written && closed ? WriteStatus::Ok : WriteStatus::CannotWrite;
}

enum class Replace { Done, InPlace };

// Writes a temporary file beside target and renames it over target once every byte is on disk, so
// a failure leaves target as it was and nothing behind. `existing` is target's status when there
// is a file to replace: its permissions (without set-ID bits) and group are kept; when the group
// cannot be kept the caller writes in place instead.
std::pair<Replace, WriteStatus> WriteByRename(const std::string& target,
                                               const struct stat* existing,
                                               std::span<const uint8_t> bytes) {
    const std::string folder = FolderOf(target);
    // The name is listed for the signal handler before the file is made: a signal arrives most
    // often as a system call returns, the one that made the file among them.
    std::string temp;
    TemporarySlot* slot = nullptr;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        temp = (folder.empty() ? std::string("./") : folder) + ".memsift-" + RandomSuffix();
        slot = ListTemporary(temp);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        UnlistTemporary(slot);
        slot = nullptr;
        if (errno != EEXIST) break;
    }
    if (fd < 0) {
        return {existing != nullptr ? Replace::InPlace : Replace::Done, WriteStatus::CannotCreate};
    }
    const auto discard = [&](Replace how, WriteStatus status) {
        unlink(temp.c_str());
        UnlistTemporary(slot);
        return std::pair{how, status};
    };
    struct stat made {};
    if (existing != nullptr && (fstat(fd, &made) != 0 || made.st_gid != existing->st_gid) &&
        fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
        close(fd);
        return discard(Replace::InPlace, WriteStatus::CannotCreate);
    }
    const mode_t mode = existing != nullptr ? existing->st_mode & kPlainPermissions : NewFileMode();
    const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed) return discard(Replace::Done, WriteStatus::CannotWrite);
    if (rename(temp.c_str(), target.c_str()) != 0) {
        // A file mounted over its name (a bind mount, as containers give files) cannot be replaced
        // by another; it is written in place, as a file with other names is.
        const bool mounted = errno == EBUSY && existing != nullptr;
        return discard(mounted ? Replace::InPlace : Replace::Done, WriteStatus::CannotCreate);
    }
    UnlistTemporary(slot);
    return {Replace::Done, WriteStatus::Ok};
}

// Whether an existing file may be replaced by a new one under its name without anyone noticing
// more than new content: it has no other names, it is ours (a new file would be), and we may write
// its folder.
bool ReplaceableByRename(const std::string& target, const struct stat& st) {
    const std::string folder = FolderOf(target);
    return st.st_nlink == 1 && st.st_uid == geteuid() &&
           faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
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
    // The kernel follows path's links first, as opening it would: a link it will not follow (a
    // loop, one it protects in a shared sticky folder) is refused, and what only it can reach
    // through a link (a pipe behind /dev/stdout or /proc/self/fd/N) is written there.
    struct stat reached {};
    const bool exists = stat(path.c_str(), &reached) == 0;
    if (!exists && errno != ENOENT) return WriteStatus::CannotCreate;
    if (exists && S_ISDIR(reached.st_mode)) return WriteStatus::CannotCreate;
    if (exists && !S_ISREG(reached.st_mode)) return WriteToDevice(path, bytes);
    const std::optional<std::string> target = FollowLinks(path);
    if (!target) return WriteStatus::CannotCreate;
    struct stat st {};
    if (stat(target->c_str(), &st) != 0) {
        // Only a name that does not exist may be created; a folder we may not search is refused,
        // and so is a file the links led the kernel to but not us (a deleted file's fd link).
        if (errno != ENOENT || exists) return WriteStatus::CannotCreate;
        return WriteByRename(*target, nullptr, bytes).second;
    }
    // Our links must lead to the regular file the kernel's did; else a name changed in between.
    if (!exists || st.st_dev != reached.st_dev || st.st_ino != reached.st_ino) {
        return WriteStatus::CannotCreate;
    }
    // A file the user may not write (write-protected, or someone else's) is refused, as opening it
    // for writing would be; root may write as root may.
    if (faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return WriteStatus::CannotCreate;
    if (ReplaceableByRename(*target, st)) {
        const auto [how, status] = WriteByRename(*target, &st, bytes);
        if (how == Replace::Done) return status;
    }
    return WriteInPlace(*target, st.st_mode, bytes);
}

void RemoveTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller's parent set to be ignored (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

bool NamesSameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace memsift
