// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// The one way the tools write a file a user named: the path resolved one name at a time, the
// refusals, the staging file beside the target and the rename or copy that ends it.
#include "files/user_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

namespace portvx::files {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;
constexpr size_t kBufferLimit = 64 * 1024;
// How often a wait looks at stopRequested (a signal also ends the wait's sleep at once).
constexpr int kWaitStepMs = 10;
// A staging name stays within NAME_MAX however long the target's name is.
constexpr size_t kStagingNameLimit = 200;

// A descriptor closed with its owner.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

[[noreturn]] void refuse(const std::string& reason) {
    throw FileError(FileError::Kind::Refused, reason);
}

[[noreturn]] void refuseWith(int error) {
    refuse(std::strerror(error));
}

struct stat statOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        refuseWith(errno);
    return info;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's protected_symlinks rule: in a sticky folder that everyone may write to, a link is
// followed only when it is the user's own or the folder owner's. Anyone else may have planted it
// there, to make the user write where the planter could not.
bool linkMayBeFollowed(const struct stat& folder, const struct stat& link) {
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::deque<std::string> namesIn(const std::string& path) {
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            names.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

Fd openFolder(const char* path) {
    Fd folder(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        refuseWith(errno);
    return folder;
}

std::string linkText(int linkFd) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(linkFd, "", text.data(), text.size());
        if (length < 0)
            refuseWith(errno);
        if (static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// Where a path leads, found one name at a time with O_NOFOLLOW, so that every link on the way
// is looked at before it is followed, and what is found is held open: nothing can be swapped in
// between the look and the write.
struct Resolved {
    Fd folder;                 // the folder the last name is in (O_PATH)
    std::string leaf;          // the last name
    Fd target;                 // what the last name is (O_PATH), or none: nothing is there
    struct stat info {};       // of the target
    bool throughLink = false;  // the last name was reached through a symbolic link
};

bool namesAFolder(const std::string& path) {
    return path.back() == '/' || path == "." || path == ".." || path.ends_with("/.") ||
           path.ends_with("/..");
}

// Follows the link at `name` (held as `link`): its names take the place of `name`.
void followLink(Resolved& at, const std::string& name, const Fd& link, const struct stat& info,
                std::deque<std::string>& names) {
    if (!linkMayBeFollowed(statOf(at.folder.get()), info)) {
        refuse("'" + name +
               "' is a symbolic link of another user in a folder everyone may write to; it is "
               "not followed");
    }
    const std::string target = linkText(link.get());
    if (target.empty())
        refuseWith(ENOENT);
    if (names.empty()) {
        if (namesAFolder(target))
            refuse("it is a folder");
        at.throughLink = true;
    }
    const std::deque<std::string> targetNames = namesIn(target);
    names.insert(names.begin(), targetNames.begin(), targetNames.end());
    if (target.front() == '/')
        at.folder = openFolder("/");
    if (names.empty())  // a link to "/"
        refuse("it is a folder");
}

Resolved resolve(const std::string& path) {
    if (path.empty())
        refuseWith(ENOENT);
    if (namesAFolder(path))
        refuse("it is a folder");
    Resolved at;
    at.folder = openFolder(path.front() == '/' ? "/" : ".");
    std::deque<std::string> names = namesIn(path);
    int links = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".")
            continue;
        Fd next(::openat(at.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ENOENT && names.empty()) {
                at.leaf = std::move(name);
                return at;
            }
            refuseWith(errno);
        }
        const struct stat info = statOf(next.get());
        if (S_ISLNK(info.st_mode)) {
            if (++links > kMaxLinks)
                refuseWith(ELOOP);
            followLink(at, name, next, info, names);
        } else if (names.empty()) {
            at.leaf = std::move(name);
            at.target = std::move(next);
            at.info = info;
        } else if (S_ISDIR(info.st_mode)) {
            at.folder = std::move(next);
        } else {
            refuseWith(ENOTDIR);
        }
    }
    return at;
}

// Opens what an O_PATH descriptor holds, and nothing else: through /proc/self/fd, which leads to
// the very inode. Without /proc, by its name again, and refused when another file took it.
int reopen(const Resolved& at, int flags) {
    const std::string held = "/proc/self/fd/" + std::to_string(at.target.get());
    const int fd = ::open(held.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return fd;
    Fd byName(
        ::openat(at.folder.get(), at.leaf.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (byName && !sameFile(statOf(byName.get()), at.info))
        refuse("another file took its name while it was opened");
    return byName.release();
}

// SIGPIPE held back while a FIFO is written: a reader that went away is an error the writer
// reports (EPIPE), not the end of the program.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~PipeSignalHeld() {
        if (!alreadyPending_) {
            const timespec now{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

  private:
    sigset_t pipe_{}, before_{};
    bool alreadyPending_ = false;
};

void stopIfRequested(const WriteOptions& options, const char* when) {
    if (options.stopRequested && options.stopRequested())
        throw FileError(FileError::Kind::Stopped, std::string("stopped ") + when);
}

// A FIFO the user named is written as it is, once a program reads it: the open never blocks, so
// that it can be stopped, and so that a program that must not hang can refuse at once instead.
int openFifo(const Resolved& at, const WriteOptions& options) {
    bool told = false;
    for (;;) {
        const int fd = reopen(at, O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            return fd;
        if (errno != ENXIO)
            refuseWith(errno);
        if (!options.waitForReader)
            refuse("it is a FIFO that no program reads");
        if (!told && options.waitingForReader)
            options.waitingForReader();
        told = true;
        stopIfRequested(options, "while it waited for a program to read it");
        ::poll(nullptr, 0, kWaitStepMs);
    }
}

}  // namespace

UserFile::UserFile(const std::string& path, WriteOptions options)
    : path_(path), options_(std::move(options)) {
    if (path_ == "-") {
        way_ = WriteWay::StandardOutput;
        fd_ = STDOUT_FILENO;
        return;
    }
    try {
        openTarget();
    } catch (...) {
        release();
        throw;
    }
}

UserFile::~UserFile() {
    release();
}

void UserFile::release() {
    removeStaging();
    for (int* fd : {&fd_, &folderFd_, &targetFd_}) {
        if (*fd >= 0 && !(way_ == WriteWay::StandardOutput && *fd == STDOUT_FILENO))
            ::close(*fd);
        *fd = -1;
    }
}

void UserFile::openTarget() {
    Resolved at = resolve(path_);
    leaf_ = at.leaf;
    if (!at.target) {
        way_ = WriteWay::NewFile;
        folderFd_ = at.folder.release();
        openStaging(folderFd_, nullptr);
        return;
    }
    const mode_t type = at.info.st_mode & S_IFMT;
    if (type == S_IFDIR)
        refuse("it is a folder");
    if (type == S_IFCHR || type == S_IFBLK)
        refuse("it is a device, not a file");
    if (type == S_IFSOCK)
        refuse("it is a socket, not a file");
    if (type == S_IFIFO) {
        if (at.throughLink)
            refuse("it is a FIFO reached through a symbolic link; name the FIFO itself");
        way_ = WriteWay::Fifo;
        fd_ = openFifo(at, options_);
        return;
    }
    if (type != S_IFREG)
        refuse("it is not a file");
    // The user may write the file itself, not only its folder.
    targetFd_ = reopen(at, O_WRONLY);
    if (targetFd_ < 0)
        refuseWith(errno);
    targetDevice_ = at.info.st_dev;
    targetInode_ = at.info.st_ino;
    way_ = at.info.st_nlink > 1 ? WriteWay::InPlace : WriteWay::Replaced;
    folderFd_ = at.folder.release();
    openStaging(folderFd_, &at.info);
}

void UserFile::openStaging(int folderFd, const struct stat* existing) {
    const std::string stem =
        "." + leaf_.substr(0, kStagingNameLimit) + ".partial-" + std::to_string(::getpid()) + "-";
    // A replacement is private until it has its final mode; a new file has the umask's.
    const mode_t mode = existing ? 0600 : 0666;
    for (int attempt = 0;; ++attempt) {
        const std::string name = stem + std::to_string(attempt);
        fd_ = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode);
        if (fd_ >= 0) {
            staging_ = name;
            break;
        }
        if (errno != EEXIST || attempt == 100)
            refuseWith(errno);
    }
    if (existing && way_ == WriteWay::Replaced && !takeOverOwnerAndMode(*existing))
        way_ = WriteWay::InPlace;  // the replacement could not be the old file's owner's
}

bool UserFile::takeOverOwnerAndMode(const struct stat& existing) {
    const struct stat staged = statOf(fd_);
    if ((staged.st_uid != existing.st_uid || staged.st_gid != existing.st_gid) &&
        ::fchown(fd_, existing.st_uid, existing.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-ID bits.
    return ::fchmod(fd_, existing.st_mode & 07777) == 0;
}

void UserFile::write(std::string_view data) {
    buffer_.append(data);
    if (buffer_.size() >= kBufferLimit)
        flush();
}

void UserFile::flush() {
    if (way_ == WriteWay::StandardOutput)
        std::fflush(stdout);  // what the program printed through stdio comes first
    std::optional<PipeSignalHeld> held;
    if (way_ == WriteWay::Fifo)
        held.emplace();
    std::string_view data = buffer_;
    while (!data.empty()) {
        const ssize_t written = ::write(fd_, data.data(), data.size());
        if (written > 0) {
            data.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            stopIfRequested(options_, "while it was written");
        } else if (written < 0 && errno == EAGAIN) {
            waitForRoom();
        } else {
            fail(written < 0 ? errno : EIO);
        }
    }
    buffer_.clear();
}

void UserFile::waitForRoom() {
    pollfd room{fd_, POLLOUT, 0};
    for (;;) {
        stopIfRequested(options_, "while it waited for the program reading it");
        const int ready = ::poll(&room, 1, kWaitStepMs);
        if (ready > 0)
            return;  // room, or an error the next write reports
        if (ready < 0 && errno != EINTR)
            fail(errno);
    }
}

void UserFile::commit() {
    flush();
    switch (way_) {
        case WriteWay::StandardOutput:
            break;
        case WriteWay::Fifo:
            if (::close(std::exchange(fd_, -1)) != 0)
                fail(errno);
            break;
        case WriteWay::NewFile:
        case WriteWay::Replaced:
            if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)
                fail(errno);
            takeThePlace();
            break;
        case WriteWay::InPlace:
            copyIntoTarget();
            removeStaging();
            break;
    }
}

void UserFile::takeThePlace() {
    const char* staging = staging_.c_str();
    const char* leaf = leaf_.c_str();
    if (way_ == WriteWay::NewFile) {
        // Whatever took the name meanwhile is not ours to replace.
        if (::renameat2(folderFd_, staging, folderFd_, leaf, RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                failTaking(errno);
            if (::linkat(folderFd_, staging, folderFd_, leaf, 0) != 0)
                failTaking(errno);
            removeStaging();
        }
        staging_.clear();
        return;
    }
    // Exchanged, then checked: the name held the file that was looked at, or it gets it back.
    if (::renameat2(folderFd_, staging, folderFd_, leaf, RENAME_EXCHANGE) == 0) {
        struct stat was {};
        if (::fstatat(folderFd_, staging, &was, AT_SYMLINK_NOFOLLOW) == 0 &&
            (was.st_dev != targetDevice_ || was.st_ino != targetInode_)) {
            ::renameat2(folderFd_, staging, folderFd_, leaf, RENAME_EXCHANGE);
            failTaking(EEXIST);
        }
        removeStaging();
        return;
    }
    if (errno == ENOENT) {  // the old file went away meanwhile: the export is a new file
        way_ = WriteWay::NewFile;
        takeThePlace();
        return;
    }
    if (errno != EINVAL && errno != ENOSYS)
        failTaking(errno);
    struct stat now {};
    if (::fstatat(folderFd_, leaf, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != targetDevice_ ||
        now.st_ino != targetInode_)
        failTaking(EEXIST);
    if (::renameat(folderFd_, staging, folderFd_, leaf) != 0)
        failTaking(errno);
    staging_.clear();
}

void UserFile::copyIntoTarget() {
    const off_t size = statOf(fd_).st_size;
    off_t in = 0, out = 0;
    while (in < size) {
        ssize_t copied =
            ::copy_file_range(fd_, &in, targetFd_, &out, static_cast<size_t>(size - in), 0);
        if (copied < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            char chunk[65536];
            const ssize_t got = ::pread(fd_, chunk, sizeof chunk, in);
            copied = got > 0 ? ::pwrite(targetFd_, chunk, static_cast<size_t>(got), out) : got;
            if (copied > 0) {
                in += copied;
                out += copied;
            }
        }
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            failPartly(copied < 0 ? errno : EIO);
    }
    if (::ftruncate(targetFd_, size) != 0 || ::fsync(targetFd_) != 0)
        failPartly(errno);
}

void UserFile::removeStaging() {
    if (!staging_.empty() && folderFd_ >= 0)
        ::unlinkat(folderFd_, staging_.c_str(), 0);
    staging_.clear();
}

void UserFile::fail(int error) const {
    std::string reason = error == EPIPE && way_ == WriteWay::Fifo
                             ? std::string("the program reading it went away")
                             : std::string(std::strerror(error));
    if (way_ == WriteWay::Replaced || way_ == WriteWay::InPlace)
        reason += "; the file is left as it was";
    else if (way_ == WriteWay::NewFile)
        reason += "; no file was made";
    throw FileError(FileError::Kind::Failed, reason);
}

void UserFile::failTaking(int error) const {
    if (error == EEXIST) {
        throw FileError(FileError::Kind::Failed,
                        "another program put a file at its name while it was written; that "
                        "file is left as it is");
    }
    fail(error);
}

void UserFile::failPartly(int error) const {
    throw FileError(FileError::Kind::Failed,
                    std::string(std::strerror(error)) + "; the file is left partly written");
}

}  // namespace portvx::files
