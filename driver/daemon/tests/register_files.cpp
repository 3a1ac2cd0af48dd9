// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The register spaces of a bench's cards as files served with FUSE, one access per pread/pwrite.
#define FUSE_USE_VERSION 35
#include "register_files.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "hardware/register_file.h"
#include "models/models.h"
#include "segment/checks.h"
#include "segment/mapping.h"
#include "trace/trace.h"

// POSIX leaves this declaration to the program; detach() passes it on to the helper it starts.
extern char** environ;

namespace portvx::daemon::testing {

using detail::kMaxCards;
using detail::Segment;

// The lock is held from the checks through the register access to the trace entry, so entries
// stand in the order in which the accesses ran. The width is checked before the lock, which a bad
// request therefore never takes.
bool accessBenchRegister(Segment& bench, int card, uint32_t offset, int width, uint32_t* value,
                         bool write, pid_t callerPid) {
    if (width != 1 && width != 2 && width != 4)
        return false;
    // Callers count in bytes, the segment's functions in bits: 2 becomes 16.
    const int bits = width * 8;
    detail::BenchLock lock(bench, std::nothrow);
    // The order matters. The sign of `card` is tested before the cast, which would turn -1 into
    // 4294967295, and cards[card] is touched only after the count has proved sound and the index
    // lies below it.
    if (!lock.held() || !detail::cardCountSound(bench) || card < 0 ||
        static_cast<uint32_t>(card) >= bench.cardCount || !detail::cardSound(bench.cards[card]) ||
        !detail::accessFits(bench.cards[card], offset, bits))
        return false;
    if (write)
        detail::writeRegister(bench, card, offset, bits, *value);
    else
        *value = detail::readRegister(bench, card, offset, bits, true);
    const bench::Op op = write ? detail::writeOpOf(bits) : detail::readOpOf(bits);
    // A write is entered with its value and 1, a read with 0 and the value it got.
    detail::traceAppend(bench, op, bits, card, offset, write ? *value : 0, write ? 1 : *value);
    if (callerPid > 0) {
        detail::TraceRing& ring = detail::traceRingOf(bench, card);
        // `next` already points past the entry just appended, so that entry is at next - 1. The
        // lock is still held, so no other holder of it can have appended in between. Without this
        // the entry would name the FUSE server instead of the client.
        ring.slots[(ring.next - 1) % detail::kTraceCapacity].pid = callerPid;
    }
    return true;
}

// The server's lookup and the constructor's open both take the name from here, so the two cannot
// drift apart.
std::string registerFileName(int card) {
    return "portvx-card-" + std::to_string(card);
}

namespace {

// The root is inode 1, so card 0 is inode 2 and card 3 is inode 5; cardOf() turns this back.
constexpr fuse_ino_t kFirstCardInode = FUSE_ROOT_ID + 1;
// Every register offset a card's window may have lies below it.
constexpr off_t kFileSize = 1 << 20;
// Nothing about the files ever changes: the kernel may keep what it was told.
constexpr double kForever = 86400.0;

// Gives -1 for the root and for numbers past the last possible card. A result of 0 or more does
// not say that the bench has that card; accessBenchRegister() checks that.
int cardOf(fuse_ino_t inode) {
    return inode >= kFirstCardInode && inode < kFirstCardInode + kMaxCards
               ? static_cast<int>(inode - kFirstCardInode)
               : -1;
}

struct stat attributesOf(fuse_ino_t inode) {
    struct stat attributes {};
    attributes.st_ino = inode;
    attributes.st_uid = getuid();
    attributes.st_gid = getgid();
    if (inode == FUSE_ROOT_ID) {
        attributes.st_mode = S_IFDIR | 0700;
        attributes.st_nlink = 2;
    } else {
        attributes.st_mode = S_IFREG | 0600;
        attributes.st_nlink = 1;
        attributes.st_size = kFileSize;
    }
    return attributes;
}

// The session's user data is the address of serve()'s `bench` parameter, hence the double pointer.
// The pointer found there is null when the files were made for check().
Segment* benchOf(fuse_req_t request) {
    return *static_cast<Segment**>(fuse_req_userdata(request));
}

// Names exist for all kMaxCards cards, whether or not the bench has them. With a parent other than
// the root the loop does not run at all and the answer is ENOENT.
void lookUp(fuse_req_t request, fuse_ino_t parent, const char* name) {
    for (int card = 0; card < kMaxCards && parent == FUSE_ROOT_ID; ++card) {
        if (registerFileName(card) != name)
            continue;
        fuse_entry_param entry{};
        entry.ino = kFirstCardInode + static_cast<fuse_ino_t>(card);
        entry.attr = attributesOf(entry.ino);
        entry.attr_timeout = kForever;
        entry.entry_timeout = kForever;
        fuse_reply_entry(request, &entry);
        return;
    }
    fuse_reply_err(request, ENOENT);
}

void getAttributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    if (inode != FUSE_ROOT_ID && cardOf(inode) < 0) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat attributes = attributesOf(inode);
    fuse_reply_attr(request, &attributes, kForever);
}

// Every read and write reaches the server as the client made it (no page cache, one request of
// the client's size), and a close never waits for it (no flush).
void openFile(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
    if (cardOf(inode) < 0) {
        fuse_reply_err(request, inode == FUSE_ROOT_ID ? EISDIR : ENOENT);
        return;
    }
    // With the page cache in between, a 1-byte read would reach the server as a request for a
    // whole page, which registerAccess() refuses.
    file->direct_io = 1;
    file->keep_cache = 0;
    file->noflush = 1;
    fuse_reply_open(request, file);
}

// The offset is checked before it is narrowed, or 0x100000000 would become register 0. The pid
// comes from the FUSE request, so the trace names the process that made the call. A null bench
// refuses everything, which check() relies on.
bool registerAccess(fuse_req_t request, fuse_ino_t inode, size_t size, off_t at, uint32_t* value,
                    bool write) {
    Segment* bench = benchOf(request);
    return bench && at >= 0 && at <= static_cast<off_t>(UINT32_MAX) &&
           (size == 1 || size == 2 || size == 4) &&
           accessBenchRegister(*bench, cardOf(inode), static_cast<uint32_t>(at),
                               static_cast<int>(size), value, write, fuse_req_ctx(request)->pid);
}

void readFile(fuse_req_t request, fuse_ino_t inode, size_t size, off_t at, fuse_file_info*) {
    uint32_t value = 0;
    if (!registerAccess(request, inode, size, at, &value, false)) {
        fuse_reply_err(request, EIO);
        return;
    }
    char bytes[4];
    // Lowest byte first: 0x1234 read with size 2 gives 34 12. An access that went through has size
    // 1, 2 or 4, so the loop stays within the four bytes.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    fuse_reply_buf(request, bytes, size);
}

void writeFile(fuse_req_t request, fuse_ino_t inode, const char* data, size_t size, off_t at,
               fuse_file_info*) {
    uint32_t value = 0;
    // The bound of 4 keeps the shift below 32 when a longer write comes in; registerAccess() then
    // refuses that write for its size.
    for (size_t i = 0; i < size && i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    if (!registerAccess(request, inode, size, at, &value, true)) {
        fuse_reply_err(request, EIO);
        return;
    }
    fuse_reply_write(request, size);
}

// The server's process: mounts the files, says so on readyFd ('y', or 'n' when it cannot), and
// serves them until its parent dies or the last descriptor of its files is closed.
[[noreturn]] void serve(Segment* bench, const std::string& mountPoint, int readyFd, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the prctl, in which case the signal would
    // never come. `parent` was read before the fork, so a different parent now shows this.
    if (getppid() != parent)
        _exit(1);
    // The signal mask is inherited through fork, so signals the parent had blocked would stay
    // blocked here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The parent's standard output may be a pipe someone reads to its end.
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0)
        dup2(nowhere, STDOUT_FILENO);
    fuse_lowlevel_ops operations{};
    operations.lookup = lookUp;
    operations.getattr = getAttributes;
    operations.open = openFile;
    operations.read = readFile;
    operations.write = writeFile;
    char program[] = "portvx-registers";
    char* arguments[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    // `bench` is this function's own parameter. Its address stays good for the whole session
    // because serve() does not return.
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, &bench);
    const bool mounted = session && fuse_session_mount(session, mountPoint.c_str()) == 0;
    const char answer = mounted ? 'y' : 'n';
    // The answer goes out only after the mount, so the parent may open files at once; the kernel
    // holds their requests until the loop below takes them.
    if (write(readyFd, &answer, 1) != 1 || !mounted)
        _exit(1);
    close(readyFd);
    fuse_session_loop(session);
    // Not exit(): that would run the exit handlers and flush the stdio buffers copied from the
    // parent.
    _exit(0);
}

// Gives 0 when the pipe ends without an answer, which is how a server that died early shows
// itself.
char readAnswer(int fd) {
    char answer = 0;
    ssize_t got;
    do {
        got = read(fd, &answer, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? answer : 0;
}

// Lazily, so that the open files go on working; through fusermount3 where this process may not
// unmount.
void detach(const std::string& mountPoint) {
    if (umount2(mountPoint.c_str(), MNT_DETACH) == 0)
        return;
    // The flags ask for unmounting (-u), lazily (-z) and without messages (-q). posix_spawnp wants
    // non-const strings but does not change them, hence the cast.
    const char* arguments[] = {"fusermount3", "-u", "-z", "-q", mountPoint.c_str(), nullptr};
    pid_t helper = 0;
    if (posix_spawnp(&helper, "fusermount3", nullptr, nullptr, const_cast<char**>(arguments),
                     environ) == 0)
        waitpid(helper, nullptr, 0);
}

}  // namespace

RegisterFiles::RegisterFiles(Segment* bench) {
    // The member starts out as zeros, and 0 is a valid descriptor that stop() would close; -1
    // marks a slot as empty.
    files_.fill(-1);
    char pattern[] = "/tmp/portvx-registers.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("cannot make a folder for the register files: ") +
                                 std::strerror(errno));
    const std::string mountPoint = pattern;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        rmdir(mountPoint.c_str());
        throw std::runtime_error("cannot start the register files' server");
    }
    // Read before the fork, for the child to compare with its getppid().
    const pid_t parent = getpid();
    server_ = fork();
    if (server_ == 0) {
        close(ready[0]);
        serve(bench, mountPoint, ready[1], parent);
    }
    // This has to come before readAnswer(): while the parent holds a write end itself, a dead
    // server would not end the pipe and the read would wait forever.
    close(ready[1]);
    const bool mounted = server_ > 0 && readAnswer(ready[0]) == 'y';
    close(ready[0]);
    bool opened = mounted;
    for (int card = 0; card < kMaxCards && mounted; ++card) {
        const std::string path = mountPoint + "/" + registerFileName(card);
        files_[static_cast<size_t>(card)] = open(path.c_str(), O_RDWR | O_CLOEXEC);
        opened = opened && files_[static_cast<size_t>(card)] >= 0;
    }
    // Detaching comes after the opens, which need the path, and before rmdir, which fails on a
    // folder that is still a mount point.
    if (mounted)
        detach(mountPoint);
    rmdir(mountPoint.c_str());
    // A constructor that throws gets no destructor call, so the descriptors and the child have to
    // be cleaned up here.
    if (!opened) {
        stop();
        throw std::runtime_error(mounted ? "the register files cannot be opened"
                                         : "FUSE cannot mount the register files here");
    }
}

RegisterFiles::~RegisterFiles() {
    stop();
}

// May run more than once: descriptors and pid are set back to -1 as they go. The waitpid after the
// kill keeps the server from staying behind as a zombie.
void RegisterFiles::stop() {
    for (int& fd : files_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (server_ > 0) {
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
        server_ = -1;
    }
}

int RegisterFiles::openCard(int card) const {
    if (card < 0 || card >= kMaxCards || files_[static_cast<size_t>(card)] < 0)
        return -1;
    // The copy shares its file position with the one kept here, so holders should use pread and
    // pwrite, which leave the position alone.
    return fcntl(files_[static_cast<size_t>(card)], F_DUPFD_CLOEXEC, 0);
}

std::string RegisterFiles::check() {
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("no access to /dev/fuse (") + std::strerror(errno) + ")";
    try {
        // With no bench, EIO is the good outcome: it shows that a request went through the kernel
        // to the server and its answer came back.
        const RegisterFiles files(nullptr);
        uint32_t value = 0;
        const int fd = files.openCard(0);
        // errno is looked at before the close below, which could change it.
        const bool refused = !detail::readRegisterFile(fd, 0, 1, &value) && errno == EIO;
        close(fd);
        return refused ? std::string() : "the register files do not answer as they should";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

}  // namespace portvx::daemon::testing
