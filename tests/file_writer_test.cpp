// Saving as an unprivileged user sees it: every case saves from a child process that runs as
// "nobody" when the suite runs as root (root passes every permission check), in a folder that user
// owns, and then the parent looks at what is on disk.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_writer.h"
#include "support/as_user.h"

namespace memsift {
namespace {

using testing_support::RunAsUser;
using testing_support::TestUser;
using testing_support::UnprivilegedUser;
using Bytes = std::vector<uint8_t>;

// Three lengths tell the outcomes apart: 3 bytes mean the old file survived, 100 mean the save
// finished, and 10, the size limit some cases set, mean a write was cut short.
const Bytes kOld = {'o', 'l', 'd'};
const Bytes kNew(100, 0x5A);

// A file that can't be opened reads as empty, which equals neither kOld nor kNew, so a missing
// file fails those comparisons.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Looks at the link itself, so S_ISLNK can tell whether a save kept a link or put a plain file in
// its place. The result starts zeroed because lstat's return value is not looked at.
struct stat LinkStat(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Follows links, unlike LinkStat, so owner, mode and inode are those of the file finally reached.
struct stat FileStatus(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// A folder owned by the test user inside a fresh folder everyone may enter, and ways to put files
// there that belong to the user or (when the suite is root) to root.
class Scene {
public:
    explicit Scene(const TestUser& user) : user_(user) {
        char pattern[] = "/tmp/memsift-save-XXXXXX";
        top_ = mkdtemp(pattern);
        // mkdtemp makes the folder 0700, which would stop another user from reaching dir_ below
        // it.
        chmod(top_.c_str(), 0755);
        dir_ = top_ + "/home";
        mkdir(dir_.c_str(), 0755);
        Own(dir_);
    }
    // Owner access is put back first so that rm can also empty folders whose mode denies it.
    ~Scene() { std::system(("chmod -R u+rwx '" + top_ + "'; rm -rf '" + top_ + "'").c_str()); }
    // A copy's destructor would delete the folder while the other object still uses it.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& dir() const { return dir_; }
    const TestUser& user() const { return user_; }
    std::string At(const std::string& name) const { return dir_ + "/" + name; }

    // Makes a file holding kOld with the mode, owned by the test user or by root.
    std::string File(const std::string& name, mode_t mode, bool rootOwns = false) const {
        const std::string path = At(name);
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before the owner and mode change. Setting the mode last also lets a 0444 file be filled
        // first.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(kOld.data()), static_cast<std::streamsize>(kOld.size()));
        if (!rootOwns) Own(path);
        chmod(path.c_str(), mode);  // after chown, which clears set-ID bits
        return path;
    }
    // Makes a folder owned by root with the mode.
    std::string RootFolder(const std::string& name, mode_t mode) const {
        const std::string path = At(name);
        mkdir(path.c_str(), mode);
        // mkdir cuts its mode by the umask; this sets exactly the bits the case asked for. Own is
        // not called, so the folder stays with the user running the suite.
        chmod(path.c_str(), mode);
        return path;
    }
    void Own(const std::string& path) const {
        [[maybe_unused]] const int ignored = chown(path.c_str(), user_.uid, user_.gid);
    }
    // Lists hidden names too, so a leftover temporary file would show up. The order is whatever
    // readdir gives, which is why the cases compare with at most one name. A folder that can't be
    // opened gives an empty list.
    std::vector<std::string> Entries(const std::string& folder) const {
        std::vector<std::string> names;
        DIR* d = opendir(folder.c_str());
        while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        if (d != nullptr) closedir(d);
        return names;
    }

private:
    TestUser user_;
    std::string top_;
    std::string dir_;
};

// The mask keeps the set-ID and sticky bits as well as rwx, so a bit wrongly carried over makes
// the comparison with 0755 fail.
mode_t Permissions(const std::string& path) { return FileStatus(path).st_mode & 07777; }

// The umask can only be read by setting it, so it is zeroed and put back at once. With a mask of
// 022 the result is 0666 & ~022 = 0644.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// One row of the table. The callbacks are plain function pointers, so their lambdas can't capture:
// prepare and check share state only through the Scene and the fixed names in it.
struct SaveCase {
    const char* name;
    // Makes what the case needs and returns the name to save to.
    std::string (*prepare)(const Scene&);
    WriteStatus expected;
    // Looks at the disk afterwards, with EXPECT_*.
    void (*check)(const Scene&);
    bool needsOtherOwner = false;  // files or folders of root's: only a root suite can make them
    bool saveAsRoot = false;       // the save itself runs as root
    // Handed to RunAsUser for the save alone. The cases that set 10 save 100 bytes, so the write
    // has to fail partway.
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
};

// googletest finds this by its name and prints the case with it; otherwise it would dump the
// struct's raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

const SaveCase kSaveCases[] = {
    {"NewFileGetsTheUsualMode", [](const Scene& s) { return s.At("new.bin"); }, WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("new.bin")), kNew);
         EXPECT_EQ(Permissions(s.At("new.bin")), NewFileMode());
         EXPECT_EQ(FileStatus(s.At("new.bin")).st_uid, s.user().uid);
         // A single entry also proves that no temporary file was left beside the result.
         EXPECT_EQ(s.Entries(s.dir()), std::vector<std::string>{"new.bin"});
     }},
    {"OwnFileIsReplacedKeepingItsMode", [](const Scene& s) { return s.File("own.bin", 0640); },
     WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("own.bin")), kNew);
         EXPECT_EQ(Permissions(s.At("own.bin")), 0640u);
         EXPECT_EQ(s.Entries(s.dir()), std::vector<std::string>{"own.bin"});
     }},
    {"WriteProtectedFileIsRefused", [](const Scene& s) { return s.File("ro.bin", 0444); },
     WriteStatus::CannotCreate,
     [](const Scene& s) {
         // The folder belongs to the saver, so a rename over this file would have been allowed;
         // the refusal has to come from the file's own mode.
         EXPECT_EQ(ReadAll(s.At("ro.bin")), kOld);
         EXPECT_EQ(Permissions(s.At("ro.bin")), 0444u);
     }},
    {"SetIdAndStickyBitsAreNotCarried", [](const Scene& s) { return s.File("suid.bin", 07755); },
     WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("suid.bin")), kNew);
         // 07755 without the set-user-ID, set-group-ID and sticky bits is 0755.
         EXPECT_EQ(Permissions(s.At("suid.bin")), 0755u);
     }},
    {"LinkWritesTheFileItNames",
     [](const Scene& s) {
         s.File("real.bin", 0644);
         // The link text is relative, so it resolves from the link's own folder and not from the
         // working directory.
         symlink("real.bin", s.At("link.bin").c_str());
         return s.At("link.bin");
     },
     WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("real.bin")), kNew);
         // A rename onto the link's name would have left a plain file here and real.bin unchanged.
         EXPECT_TRUE(S_ISLNK(LinkStat(s.At("link.bin")).st_mode));
     }},
    {"DanglingLinkCreatesItsTarget",
     [](const Scene& s) {
         symlink("made.bin", s.At("dangling.bin").c_str());
         return s.At("dangling.bin");
     },
     WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("made.bin")), kNew);
         EXPECT_TRUE(S_ISLNK(LinkStat(s.At("dangling.bin")).st_mode));
     }},
    {"LinkLoopIsRefused",
     [](const Scene& s) {
         // The link names itself, so following it never reaches a file.
         symlink("loop.bin", s.At("loop.bin").c_str());
         return s.At("loop.bin");
     },
     WriteStatus::CannotCreate,
     [](const Scene& s) {
         EXPECT_TRUE(S_ISLNK(LinkStat(s.At("loop.bin")).st_mode));
         EXPECT_EQ(s.Entries(s.dir()), std::vector<std::string>{"loop.bin"});
     }},
    {"HardLinkedFileIsWrittenUnderEveryName",
     [](const Scene& s) {
         s.File("a.bin", 0644);
         link(s.At("a.bin").c_str(), s.At("b.bin").c_str());
         return s.At("a.bin");
     },
     WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("b.bin")), kNew);
         // Two names on one inode show the file was written in place. A rename would give a.bin a
         // new inode and leave b.bin alone with the old bytes.
         EXPECT_EQ(FileStatus(s.At("a.bin")).st_nlink, 2u);
         EXPECT_EQ(FileStatus(s.At("a.bin")).st_ino, FileStatus(s.At("b.bin")).st_ino);
     }},
    {"TargetIsAFolder",
     [](const Scene& s) {
         mkdir(s.At("sub").c_str(), 0755);
         s.Own(s.At("sub"));
         return s.At("sub");
     },
     WriteStatus::CannotCreate,
     [](const Scene& s) { EXPECT_TRUE(s.Entries(s.At("sub")).empty()); }},
    {"MissingFolder", [](const Scene& s) { return s.At("none/x.bin"); }, WriteStatus::CannotCreate,
     [](const Scene& s) { EXPECT_TRUE(s.Entries(s.dir()).empty()); }},
    {"FullDevice", [](const Scene&) { return std::string("/dev/full"); }, WriteStatus::CannotWrite,
     [](const Scene&) { EXPECT_TRUE(S_ISCHR(FileStatus("/dev/full").st_mode)); }},
    {"FailedWriteLeavesTheOldFileWhole", [](const Scene& s) { return s.File("keep.bin", 0644); },
     WriteStatus::CannotWrite,
     [](const Scene& s) {
         // The write stops at 10 bytes of 100, yet the old 3 bytes are still there and no partial
         // file remains, so the failure must have hit something other than keep.bin.
         EXPECT_EQ(ReadAll(s.At("keep.bin")), kOld);
         EXPECT_EQ(s.Entries(s.dir()), std::vector<std::string>{"keep.bin"});
     },
     false, false, 10},
    {"FailedWriteInPlaceIsReported",
     [](const Scene& s) {
         // The second name forces writing in place, where a failure can't be undone: the old 3
         // bytes are gone and the 10 that fitted are seen through b.bin.
         s.File("a.bin", 0644);
         link(s.At("a.bin").c_str(), s.At("b.bin").c_str());
         return s.At("a.bin");
     },
     WriteStatus::CannotWrite, [](const Scene& s) { EXPECT_EQ(ReadAll(s.At("b.bin")).size(), 10u); },
     false, false, 10},
    {"WritableFileInAFolderWeMayNotWrite",
     [](const Scene& s) {
         // The test user may enter this folder but not create or rename in it, so the file, which
         // is the user's own, can only be written in place.
         s.RootFolder("locked", 0755);
         std::ofstream(s.At("locked/f.bin")) << "old";
         s.Own(s.At("locked/f.bin"));
         return s.At("locked/f.bin");
     },
     WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("locked/f.bin")), kNew);
         EXPECT_EQ(FileStatus(s.At("locked/f.bin")).st_uid, s.user().uid);
     },
     true},
    {"NewFileInAFolderWeMayNotWrite",
     [](const Scene& s) { return s.RootFolder("locked", 0755) + "/new.bin"; },
     WriteStatus::CannotCreate, [](const Scene& s) { EXPECT_TRUE(s.Entries(s.At("locked")).empty()); },
     true},
    {"FileInAFolderWeMayNotSearch",
     [](const Scene& s) {
         s.RootFolder("closed", 0700);
         std::ofstream(s.At("closed/f.bin")) << "old";
         // The file itself is open to everyone, which leaves the folder's 0700 as the only reason
         // for the refusal.
         chmod(s.At("closed/f.bin").c_str(), 0666);
         return s.At("closed/f.bin");
     },
     WriteStatus::CannotCreate, [](const Scene& s) { EXPECT_EQ(ReadAll(s.At("closed/f.bin")), kOld); },
     true},
    {"SomeoneElsesWritableFileKeepsItsOwner",
     [](const Scene& s) { return s.File("shared.bin", 0666, true); }, WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("shared.bin")), kNew);
         // A file newly made by the saver would belong to the saver; owner 0 shows the existing
         // file was written into.
         EXPECT_EQ(FileStatus(s.At("shared.bin")).st_uid, 0u);
         EXPECT_EQ(Permissions(s.At("shared.bin")), 0666u);
     },
     true},
    {"SomeoneElsesReadOnlyFileIsRefused",
     [](const Scene& s) { return s.File("theirs.bin", 0644, true); }, WriteStatus::CannotCreate,
     [](const Scene& s) { EXPECT_EQ(ReadAll(s.At("theirs.bin")), kOld); }, true},
    {"RootSavingOverAnotherUsersSetuidFile",
     [](const Scene& s) { return s.File("tool", 04755); }, WriteStatus::Ok,
     [](const Scene& s) {
         EXPECT_EQ(ReadAll(s.At("tool")), kNew);
         // A file newly made by root would have uid 0, so the owner has to survive the save even
         // though the set-user-ID bit, 04755 to 0755, must not.
         EXPECT_EQ(FileStatus(s.At("tool")).st_uid, s.user().uid);
         EXPECT_EQ(Permissions(s.At("tool")), 0755u);
     },
     true, true},
};

class SaveTest : public ::testing::TestWithParam<SaveCase> {};

// Prepares the disk in the parent, saves in a child under the case's identity and size limit, then
// checks from the parent, whose rights may be wider than the saver's.
TEST_P(SaveTest, WritesOnlyWhatTruncatingWould) {
    const SaveCase& c = GetParam();
    const TestUser user = UnprivilegedUser();
    if (c.needsOtherOwner && !user.droppedFromRoot) {
        GTEST_SKIP() << "needs files of another owner: run the suite as root to make them";
    }
    Scene scene(user);
    const std::string path = c.prepare(scene);
    TestUser saver = user;
    // The case that asks for this also sets needsOtherOwner, so the skip above has already ruled
    // out a suite that isn't root.
    if (c.saveAsRoot) saver = {0, 0, false};
    // The result comes back from another process as a plain int, hence the casts here and in the
    // comparison below.
    const int status =
        RunAsUser(saver, [&] { return static_cast<int>(CommitFile(path, kNew)); }, c.fileSizeLimit);
    // Tested before the comparison, or a machine that can't switch users would be reported as a
    // wrong save status. The scene is still cleaned up on return.
    if (status == testing_support::kCouldNotDrop) GTEST_SKIP() << "could not become user nobody";
    EXPECT_EQ(status, static_cast<int>(c.expected)) << "saving " << path;
    c.check(scene);
}

// The case name becomes the last part of the test's name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

// A FIFO whose reader is slower than the writer: the reader here starts draining only once the
// pipe is full, so every byte past the pipe's size has to wait for it.
TEST(CommitFileTest, FifoWithASlowReaderGetsEveryByte) {
    char pattern[] = "/tmp/memsift-fifo-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the save because a FIFO's writer needs a reader. O_NONBLOCK lets this open
    // return without waiting for a writer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // Four pipefuls and one byte: with a capacity of 65536 that is 262145 bytes, so the writer
    // can't finish until the reader has drained most of them.
    Bytes sent(static_cast<size_t>(capacity) * 4 + 1);
    // i * 7 alone repeats every 256 bytes, and i / 251 shifts each repeat: index 0 gives 0, index
    // 256 gives 1793, which is 1 as a byte. A lost or doubled block therefore shows in the
    // comparison.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::atomic<bool> writerDone{false};
    Bytes got;
    // Draining needs its own thread, since CommitFile has to wait for room in the pipe on this
    // one.
    std::thread drain([&] {
        int waiting = 0;
        // Waits until the pipe is full. writerDone ends the wait when the save returns without
        // filling it. Reading earlier would be wrong too: with no writer yet, read returns 0 and
        // the loop below would take that for the end.
        while (!writerDone && ioctl(reader, FIONREAD, &waiting) == 0 && waiting < capacity) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = read(reader, chunk, sizeof chunk);
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;  // every writer has gone (or none ever came)
            } else {
                pollfd p{reader, POLLIN, 0};
                // The pipe is empty but a writer still holds it; sleep until bytes arrive or the
                // last writer closes.
                poll(&p, 1, -1);
            }
        }
    });
    const WriteStatus status = CommitFile(fifo, sent);
    writerDone = true;
    // Only after the join may this thread read got, which has no lock, and close the descriptor
    // the other thread was using.
    drain.join();
    close(reader);
    EXPECT_EQ(status, WriteStatus::Ok);
    EXPECT_EQ(got, sent);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Names only the kernel can follow: /proc/self/fd/N (as /dev/stdout is) on a pipe writes the pipe;
// on a file that was deleted since it was opened, it writes nothing, and makes no file either.
TEST(CommitFileTest, DescriptorLinksLeadWhereTheKernelSays) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // 100 bytes fit in the pipe's buffer, so the save can finish before anyone reads.
    EXPECT_EQ(CommitFile("/proc/self/fd/" + std::to_string(ends[1]), kNew), WriteStatus::Ok);
    // With the last write end closed, the read below returns 0 instead of hanging if nothing was
    // written.
    close(ends[1]);
    // One byte of extra room, so a 101st byte would show up in the count read returns.
    Bytes got(kNew.size() + 1);
    EXPECT_EQ(read(ends[0], got.data(), got.size()), static_cast<ssize_t>(kNew.size()));
    got.resize(kNew.size());
    EXPECT_EQ(got, kNew);
    close(ends[0]);

    Scene scene(UnprivilegedUser());
    const std::string gone = scene.File("gone.bin", 0644);
    // The open descriptor keeps the file alive after unlink, while its /proc link text becomes the
    // old path with " (deleted)" added. Taking that text for a path would create a file, which the
    // last check would find.
    const int fd = open(gone.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(gone.c_str()), 0);
    EXPECT_EQ(CommitFile("/proc/self/fd/" + std::to_string(fd), kNew), WriteStatus::CannotCreate);
    close(fd);
    EXPECT_TRUE(scene.Entries(scene.dir()).empty());
}

// A file mounted over another's name (a bind mount, as containers hand single files in) cannot be
// replaced by a rename: it is written in place, and the file mounted there gets the bytes.
TEST(CommitFileTest, AFileMountedOverItsNameIsWrittenInPlace) {
    char pattern[] = "/tmp/memsift-mount-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string source = dir + "/source.bin";
    const std::string target = dir + "/target.bin";
    std::ofstream(source, std::ios::binary).write("old", 3);
    std::ofstream(target, std::ios::binary).write("xyz", 3);
    // From here on target.bin shows source.bin's contents and hides its own.
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        std::system(("rm -rf '" + dir + "'").c_str());
        GTEST_SKIP() << "no bind mount here (needs root in a mount namespace that allows it)";
    }
    EXPECT_EQ(CommitFile(target, kNew), WriteStatus::Ok);
    EXPECT_EQ(ReadAll(target), kNew);
    // The target is read before this and the source after it, which shows the bytes went through
    // the mount into the mounted file. It also has to come before the cleanup, as rm can't remove
    // a mount point.
    umount2(target.c_str(), MNT_DETACH);
    EXPECT_EQ(ReadAll(source), kNew);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(NamesSameFileTest, LinksAndHardLinksLeadToTheSameFile) {
    Scene scene(UnprivilegedUser());
    const std::string a = scene.File("a.bin", 0644);
    // Same bytes, mode and owner as a.bin, so only the file's identity can tell the two apart.
    const std::string b = scene.File("b.bin", 0644);
    symlink("a.bin", scene.At("sym").c_str());
    link(a.c_str(), scene.At("hard").c_str());
    EXPECT_TRUE(NamesSameFile(a, a));
    EXPECT_TRUE(NamesSameFile(a, scene.At("sym")));
    EXPECT_TRUE(NamesSameFile(scene.At("hard"), a));
    // The scene's folder is named home, so this odd spelling leads back to a.bin; comparing the
    // paths as text would miss it.
    EXPECT_TRUE(NamesSameFile(a, scene.dir() + "/../home/./a.bin"));
    EXPECT_FALSE(NamesSameFile(a, b));
    EXPECT_FALSE(NamesSameFile(a, scene.At("missing")));
    // A name that leads to no file is not the same file even as itself.
    EXPECT_FALSE(NamesSameFile(scene.At("missing"), scene.At("missing")));
    EXPECT_FALSE(NamesSameFile("", ""));
}

}  // namespace
}  // namespace memsift
