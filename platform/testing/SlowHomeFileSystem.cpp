// A home on a slow network, as FUSE gives one: a file system over a folder
// of the real drive in which every call waits 20 to 200 ms (a uniform draw
// each, or the range given) before it is answered, writes arrive in pieces
// of at most 4 KiB, and nothing can be allocated ahead (fallocate is not
// offered). Run in the foreground until unmounted or signalled:
//
//   slow_home_fs BACKING MOUNTPOINT [MIN_MS MAX_MS]

#define FUSE_USE_VERSION 35

#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The folder and the range are set in main before fuse_main starts and only read afterwards, so
// handlers running on several threads share them without a lock.
std::string backing;
int minimumMilliseconds = 20;
int maximumMilliseconds = 200;

// Stays null when no log is asked for or it cannot be opened; answerLate then writes no lines.
FILE* callLog = nullptr;

// The network's answer time for one call.
void answerLate(const char* call, const char* path) {
    // Written before the wait, so the time is that of the call's arrival, not of its answer.
    // SlowHome::calls() relies on this order of time, name and path. The flush lets a test read
    // the line while the server still runs.
    if (callLog) {
        const auto now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::fprintf(callLog, "%.3f %s %s\n", now, call, path ? path : "/");
        std::fflush(callLog);
    }
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}());
    int wait = minimumMilliseconds;
    {
        // The lock covers the shared generator but not the sleep, so calls that arrive together
        // wait side by side: two waits of 100 ms take about 100 ms, not 200.
        std::lock_guard guard(mutex);
        // Both ends can be drawn; the distribution requires that the minimum does not exceed the
        // maximum.
        wait = std::uniform_int_distribution<int>(minimumMilliseconds, maximumMilliseconds)(random);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

// FUSE hands over paths that begin with a slash, so plain joining is enough: "/srv/home" and
// "/a/b" give "/srv/home/a/b".
std::string real(const char* path) {
    return backing + path;
}

// FUSE expects errors as negative errno values, ENOENT as -ENOENT. Call it straight after the call
// that failed, before anything else can change errno.
int failed() {
    return -errno;
}

int getattrOf(const char* path, struct stat* status, fuse_file_info* info) {
    answerLate("getattr", path);
    // An open file is asked through its descriptor, which still answers after the name is gone.
    // Without one, lstat describes a symbolic link itself rather than its target.
    const int result = info ? ::fstat(static_cast<int>(info->fh), status) : ::lstat(real(path).c_str(), status);
    return result == 0 ? 0 : failed();
}

int accessOf(const char* path, int mask) {
    answerLate("access", path);
    return ::access(real(path).c_str(), mask) == 0 ? 0 : failed();
}

int readlinkOf(const char* path, char* buffer, size_t size) {
    answerLate("readlink", path);
    // readlink does not terminate its text, so one byte is held back for that: a buffer of 5 takes
    // at most 4 characters of the target, and a longer one is cut.
    const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
    if (length < 0) return failed();
    buffer[length] = '\0';
    return 0;
}

int readdirOf(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    answerLate("readdir", path);
    DIR* folder = ::opendir(real(path).c_str());
    if (!folder) return failed();
    while (const dirent* entry = ::readdir(folder)) {
        struct stat status {};
        status.st_ino = entry->d_ino;
        // d_type is the file type part of st_mode moved down by 12 bits: DT_DIR is 4, and 4 << 12
        // is octal 040000, which is S_IFDIR.
        status.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        // The offset of 0 tells libfuse to collect the whole folder in a single call, which is why
        // the handler can ignore its own offset parameter.
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    ::closedir(folder);
    return 0;
}

int mkdirOf(const char* path, mode_t mode) {
    answerLate("mkdir", path);
    return ::mkdir(real(path).c_str(), mode) == 0 ? 0 : failed();
}

int unlinkOf(const char* path) {
    answerLate("unlink", path);
    return ::unlink(real(path).c_str()) == 0 ? 0 : failed();
}

int rmdirOf(const char* path) {
    answerLate("rmdir", path);
    return ::rmdir(real(path).c_str()) == 0 ? 0 : failed();
}

int symlinkOf(const char* target, const char* path) {
    answerLate("symlink", path);
    // The target is stored word for word; just the link's own place is moved below the backing
    // folder.
    return ::symlink(target, real(path).c_str()) == 0 ? 0 : failed();
}

int renameOf(const char* from, const char* to, unsigned int flags) {
    answerLate("rename", from);
    // renameat2 carries the flags along, such as RENAME_NOREPLACE, which plain rename cannot
    // express. The log names the old path alone.
    return ::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags) == 0 ? 0 : failed();
}

int linkOf(const char* from, const char* to) {
    answerLate("link", from);
    return ::link(real(from).c_str(), real(to).c_str()) == 0 ? 0 : failed();
}

int chmodOf(const char* path, mode_t mode, fuse_file_info* info) {
    answerLate("chmod", path);
    const int result = info ? ::fchmod(static_cast<int>(info->fh), mode) : ::chmod(real(path).c_str(), mode);
    return result == 0 ? 0 : failed();
}

int chownOf(const char* path, uid_t user, gid_t group, fuse_file_info*) {
    answerLate("chown", path);
    return ::lchown(real(path).c_str(), user, group) == 0 ? 0 : failed();
}

int truncateOf(const char* path, off_t size, fuse_file_info* info) {
    answerLate("truncate", path);
    const int result = info ? ::ftruncate(static_cast<int>(info->fh), size) : ::truncate(real(path).c_str(), size);
    return result == 0 ? 0 : failed();
}

int utimensOf(const char* path, const timespec times[2], fuse_file_info*) {
    answerLate("utimens", path);
    return ::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

int createOf(const char* path, mode_t mode, fuse_file_info* info) {
    answerLate("create", path);
    const int fd = ::open(real(path).c_str(), info->flags, mode);
    if (fd < 0) return failed();
    // The descriptor travels in info->fh: the later calls on this open file take it from there,
    // and releaseOf closes it.
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int openOf(const char* path, fuse_file_info* info) {
    answerLate("open", path);
    const int fd = ::open(real(path).c_str(), info->flags);
    if (fd < 0) return failed();
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int readOf(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    answerLate("read", path);
    // pread takes its offset with the call and leaves the descriptor's position alone, so reads on
    // one open file can overlap. At the end of the file it answers 0.
    const ssize_t read = ::pread(static_cast<int>(info->fh), buffer, size, offset);
    return read < 0 ? failed() : static_cast<int>(read);
}

int writeOf(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    answerLate("write", path);
    // With max_write at 4096, a program's write of 10000 bytes from the start of a file arrives as
    // 4096, 4096 and 1808 bytes, each with its own wait.
    const ssize_t written = ::pwrite(static_cast<int>(info->fh), buffer, size, offset);
    return written < 0 ? failed() : static_cast<int>(written);
}

int statfsOf(const char* path, struct statvfs* status) {
    answerLate("statfs", path);
    return ::statvfs(real(path).c_str(), status) == 0 ? 0 : failed();
}

// Comes with each close of a descriptor, whereas releaseOf comes once, after the last. There is
// nothing to write out, as writeOf has already passed the data on, so the close just pays the
// delay.
int flushOf(const char* path, fuse_file_info*) {
    answerLate("flush", path);
    return 0;
}

// Neither delayed nor logged: close does not wait for a release, and FUSE ignores its result.
int releaseOf(const char*, fuse_file_info* info) {
    ::close(static_cast<int>(info->fh));
    return 0;
}

int fsyncOf(const char* path, int dataOnly, fuse_file_info* info) {
    answerLate("fsync", path);
    const int fd = static_cast<int>(info->fh);
    return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : failed();
}

off_t lseekOf(const char* path, off_t offset, int whence, fuse_file_info* info) {
    answerLate("lseek", path);
    // The kernel keeps ordinary file positions itself and asks here for SEEK_DATA and SEEK_HOLE.
    // Moving this descriptor's position disturbs no transfer, since readOf and writeOf bring their
    // own offsets.
    const off_t at = ::lseek(static_cast<int>(info->fh), offset, whence);
    return at < 0 ? failed() : at;
}

void* initOf(fuse_conn_info* connection, fuse_config* config) {
    // Writes in pieces of one page, as many a network file system's FUSE
    // client sends them.
    connection->max_write = 4096;
    connection->want &= ~FUSE_CAP_SPLICE_WRITE;
    // Programs see the inode numbers of the backing files instead of ones libfuse makes up, so two
    // hard links to one file still show the same number.
    config->use_ino = 1;
    // What a look found holds for a second, as a network file system's
    // attribute cache keeps it; every call after that goes to the "network".
    config->entry_timeout = 1;
    config->attr_timeout = 1;
    // A name found missing is remembered too, so a file made directly in the backing folder can
    // stay unseen through the mount for up to a second.
    config->negative_timeout = 1;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // The range is given whole or not at all: 3 counts the program and the two folders, 5 adds
    // both ends.
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [MIN_MS MAX_MS]\n", argv[0]);
        return 2;
    }
    // An absolute path keeps real() independent of the working directory, and a backing folder
    // that does not exist ends the program before anything is mounted.
    char* resolved = ::realpath(argv[1], nullptr);
    if (!resolved) {
        std::perror(argv[1]);
        return 2;
    }
    backing = resolved;
    std::free(resolved);
    // Where asked, every call is written down, when and of what.
    if (const char* log = std::getenv("VELMORA_SLOW_HOME_LOG")) callLog = std::fopen(log, "a");
    if (argc == 5) {
        minimumMilliseconds = std::atoi(argv[3]);
        maximumMilliseconds = std::atoi(argv[4]);
    }
    // Operations not set below stay null, and libfuse reports them as not supported; fallocate is
    // among them.
    fuse_operations operations{};
    operations.getattr = getattrOf;
    operations.readlink = readlinkOf;
    operations.mkdir = mkdirOf;
    operations.unlink = unlinkOf;
    operations.rmdir = rmdirOf;
    operations.symlink = symlinkOf;
    operations.rename = renameOf;
    operations.link = linkOf;
    operations.chmod = chmodOf;
    operations.chown = chownOf;
    operations.truncate = truncateOf;
    operations.open = openOf;
    operations.read = readOf;
    operations.write = writeOf;
    operations.statfs = statfsOf;
    operations.flush = flushOf;
    operations.release = releaseOf;
    operations.fsync = fsyncOf;
    operations.readdir = readdirOf;
    operations.init = initOf;
    operations.access = accessOf;
    operations.create = createOf;
    operations.utimens = utimensOf;
    operations.lseek = lseekOf;
    // In the foreground, the one owner's, with the kernel checking modes as
    // for any home.
    std::vector<char*> arguments{
        argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"), const_cast<char*>("default_permissions"),
        nullptr};
    // The closing null pointer is not counted: six entries make five arguments. The call returns
    // when the file system is unmounted or the process is signalled, and its result becomes the
    // exit status.
    return fuse_main(static_cast<int>(arguments.size() - 1), arguments.data(), &operations, nullptr);
}
