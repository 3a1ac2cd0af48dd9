// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool's exports (trace --csv, record --vcd) against every target a user may name: what
// is written where, the mode and links afterwards, the exit code and the message; read-only
// folders, full disks, a FIFO's late reader, and interrupts while the tool waits for a FIFO.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "output_targets.h"
#include "portvx.h"
#include "testsupport/benchsupport.h"
#include "tool_run.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using outputtargets::Target;
using outputtargets::TargetFolder;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// One of the tool's writers of a user's file, and how its export is told from anything else.
struct Writer {
    std::string name;
    std::vector<std::string> arguments;  // the file's name follows
    bool (*isExport)(const std::string& text);
};

// Named by its name in a test's parameters.
void PrintTo(const Writer& writer, std::ostream* out) {
    *out << writer.name;
}

bool isCsv(const std::string& text) {
    return text.starts_with("sequence,time,process,operation,card,offset,value,result\n");
}

bool isVcd(const std::string& text) {
    return text.starts_with("$date ") && contains(text, "$enddefinitions $end\n");
}

const Writer kTraceCsv{"TraceCsv", {"trace", "--csv"}, isCsv};
const Writer kRecordVcd{"RecordVcd", {"record", "0", "0", "--seconds", "1", "--vcd"}, isVcd};

std::string commandLine(const Writer& writer, const std::string& path) {
    std::string line;
    for (const std::string& argument : writer.arguments)
        line += argument + " ";
    return line + shellQuoted(path);
}

class ToolOutput : public ::testing::TestWithParam<std::tuple<Writer, Target>> {};

TEST_P(ToolOutput, WritesOnlyWhereItMayKeepingModeAndLinksAndSaysWhatItRefused) {
    const auto& [writer, target] = GetParam();
    if (TargetFolder::needsRoot(target) && geteuid() != 0)
        GTEST_SKIP() << "needs root (another user's file or link, a device node)";
    testsupport::PrivateBench bench;
    TargetFolder folder;
    const std::string path = folder.make(target);
    const ToolRun run = runTool(bench.name(), commandLine(writer, path), 60);
    const outputtargets::Expected expected = outputtargets::expected(target);
    if (expected.written) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(contains(run.err, "'" + path + "': cannot write: ")) << run.err;
        EXPECT_TRUE(contains(run.err, expected.refusal)) << run.err;
        EXPECT_EQ(run.out, "") << "refused only after it began";
    }
    folder.check(target, writer.isExport);
}

INSTANTIATE_TEST_SUITE_P(Table, ToolOutput,
                         ::testing::Combine(::testing::Values(kTraceCsv, kRecordVcd),
                                            ::testing::ValuesIn(outputtargets::kAllTargets)),
                         [](const ::testing::TestParamInfo<ToolOutput::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" +
                                    outputtargets::targetName(std::get<1>(info.param));
                         });

// A folder of the test's own with the user's file in it, and a new name beside it.
struct FolderWithFile {
    TargetFolder folder;
    std::string sub = folder.at("sub"), keep = sub + "/keep.out", fresh = sub + "/new.out";
    std::string kept = "the user's own content\n";
    FolderWithFile() {
        EXPECT_EQ(mkdir(sub.c_str(), 0755), 0);
        std::ofstream(keep) << kept;
    }
};

TEST(ToolOutputFolder, AReadOnlyFolderIsRefusedBeforeAnythingIsWritten) {
    const bool root = geteuid() == 0;
    if (root && std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "as root, a read-only folder needs a mount namespace";
    testsupport::PrivateBench bench;
    FolderWithFile at;
    // Root writes through a folder's mode: a read-only mount of it stops root too.
    const std::string readOnly =
        root ? "unshare -m sh -c " +
                   shellQuoted("mount --bind " + at.sub + " " + at.sub +
                               " && mount -o remount,bind,ro " + at.sub + " && exec \"$0\" \"$@\"")
             : std::string();
    if (!root) {
        ASSERT_EQ(chmod(at.sub.c_str(), 0555), 0);
    }
    for (const Writer& writer : {kTraceCsv, kRecordVcd}) {
        for (const std::string& path : {at.keep, at.fresh}) {
            SCOPED_TRACE(writer.name + " " + path);
            const std::string tool = readOnly + " " + PORTVX_BENCH_TOOL + " --bench " +
                                     bench.name() + " " + commandLine(writer, path);
            const ToolRun run = runTool(bench.name(), "", 60, tool);
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_TRUE(contains(run.err, root ? "cannot write: Read-only file system"
                                               : "cannot write: Permission denied"))
                << run.err;
            EXPECT_EQ(outputtargets::readText(at.keep), at.kept);
            EXPECT_EQ(outputtargets::namesIn(at.sub), std::vector<std::string>{"keep.out"});
        }
    }
    chmod(at.sub.c_str(), 0755);
}

// A disk that is full: a tmpfs of the test's own, filled, in a mount namespace of the tool's.
TEST(ToolOutputFolder, AFullDiskLeavesTheFileAsItWasAndNothingBeside) {
    if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    testsupport::PrivateBench bench;
    for (int i = 0; i < 100; ++i)
        RelInPortB(0, 0);
    FolderWithFile at;
    struct Case {
        std::string path, leftAsItWas;
    };
    const Case cases[] = {{at.keep, "the file is left as it was"},
                          {at.sub + "/linked.out", "the file is left as it was"},
                          {at.fresh, "no file was made"}};
    for (const Writer& writer : {kTraceCsv, kRecordVcd}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(writer.name + " " + c.path);
            // Inside the namespace: the disk made and filled, the tool run, then what is left.
            const std::string script =
                "mount -t tmpfs -o size=256k tmpfs " + at.sub + " && cd " + at.sub +
                " && printf %s " + shellQuoted(at.kept) + " >keep.out && ln keep.out linked.out" +
                " && { head -c 1M /dev/zero >filler 2>/dev/null; true; } && " + PORTVX_BENCH_TOOL +
                " --bench " + bench.name() + " " + commandLine(writer, c.path) +
                " >/dev/null; echo \"exit $?\" >&2; cat keep.out" +
                " linked.out; ls -a; stat -c %h keep.out";
            const ToolRun run =
                runTool(bench.name(), "", 60, "unshare -m sh -c " + shellQuoted(script));
            EXPECT_TRUE(contains(run.err, "exit 1\n")) << run.err;
            EXPECT_TRUE(
                contains(run.err, "cannot write: No space left on device; " + c.leftAsItWas))
                << run.err;
            EXPECT_EQ(run.out, at.kept + at.kept + ".\n..\nfiller\nkeep.out\nlinked.out\n2\n");
        }
    }
}

// The bench tool started in a process group of its own (the kernel would send an orphaned
// group's stopped members SIGHUP; a signal the test sends reaches this tool only), its standard
// error read.
class SpawnedTool {
  public:
    explicit SpawnedTool(const std::vector<std::string>& arguments) {
        int err[2];
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, interrupts;
        sigemptyset(&none);
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &interrupts);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> argv{const_cast<char*>(PORTVX_BENCH_TOOL)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(
            posix_spawn(&pid_, PORTVX_BENCH_TOOL, &actions, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        err_ = err[0];
        exited_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        EXPECT_GE(exited_, 0);
    }
    ~SpawnedTool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(err_);
        close(exited_);
    }
    pid_t pid() const { return pid_; }
    // Standard error so far, read until it holds `text` (or the tool ends, or 30 s pass).
    bool waitForMessage(const std::string& text) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!contains(err, text) && std::chrono::steady_clock::now() < giveUp) {
            pollfd readable{err_, POLLIN, 0};
            if (poll(&readable, 1, 1000) <= 0)
                continue;
            char chunk[512];
            const ssize_t got = read(err_, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            err.append(chunk, static_cast<size_t>(got));
        }
        return contains(err, text);
    }
    // The exit code once the tool ends (-1: ended by a signal, or still running after `limit`),
    // and how long that took.
    int waitForExit(std::chrono::milliseconds limit, std::chrono::nanoseconds* took = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        pollfd ended{exited_, POLLIN, 0};
        const bool done = poll(&ended, 1, static_cast<int>(limit.count())) == 1;
        if (took)
            *took = std::chrono::steady_clock::now() - start;
        if (!done)
            return -1;
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        char chunk[512];
        for (ssize_t got; (got = read(err_, chunk, sizeof chunk)) > 0;)
            err.append(chunk, static_cast<size_t>(got));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err;

  private:
    pid_t pid_ = -1;
    int err_ = -1;
    int exited_ = -1;
};

std::vector<std::string> toolArguments(const testsupport::PrivateBench& bench, const Writer& writer,
                                       const std::string& path) {
    std::vector<std::string> arguments{"--bench", bench.name()};
    arguments.insert(arguments.end(), writer.arguments.begin(), writer.arguments.end());
    arguments.push_back(path);
    return arguments;
}

constexpr const char* kWaitingForReader = "waiting for a program to read the FIFO";

// Named itself, a FIFO no program reads yet is waited for, and gets the whole export.
TEST(ToolOutputFifo, AReaderThatComesLaterGetsTheWholeExport) {
    testsupport::PrivateBench bench;
    for (const Writer& writer : {kTraceCsv, kRecordVcd}) {
        SCOPED_TRACE(writer.name);
        TargetFolder folder;
        const std::string fifo = folder.at("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        SpawnedTool tool(toolArguments(bench, writer, fifo));
        ASSERT_TRUE(tool.waitForMessage(kWaitingForReader)) << tool.err;
        const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // until the tool opens
        ASSERT_GE(reader, 0);
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = read(reader, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(got));
        close(reader);
        EXPECT_EQ(tool.waitForExit(30s), 0) << tool.err;
        EXPECT_TRUE(writer.isExport(text)) << text;
        EXPECT_EQ(outputtargets::namesIn(folder.folder), std::vector<std::string>{"fifo"});
    }
}

// The time an interrupt may take to end the tool. A sanitizer's checks at exit take longer than
// the tool itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kPromptly = 2000ms;
#else
constexpr auto kPromptly = 100ms;
#endif

class ToolInterrupted : public ::testing::TestWithParam<std::tuple<Writer, int>> {};

// Ctrl-C or SIGTERM while the tool waits for a FIFO's reader ends it at once: 128 + the signal,
// the FIFO as it was, nothing beside it.
TEST_P(ToolInterrupted, WhileWaitingForAReaderEndsAtOnceLeavingNothing) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime defers a signal's handler to a later call it intercepts; on
    // a loaded machine the tool, built with it, now and then never ran the handler while it
    // waited. The plain and address builds run this test.
    GTEST_SKIP() << "signal delivery under the thread sanitizer's runtime";
#endif
    const auto& [writer, signal] = GetParam();
    testsupport::PrivateBench bench;
    TargetFolder folder;
    const std::string fifo = folder.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SpawnedTool tool(toolArguments(bench, writer, fifo));
    ASSERT_TRUE(tool.waitForMessage(kWaitingForReader)) << tool.err;
    ASSERT_EQ(kill(tool.pid(), signal), 0);
    std::chrono::nanoseconds took{};
    EXPECT_EQ(tool.waitForExit(30s, &took), 128 + signal) << tool.err;
    EXPECT_LT(took, kPromptly);
    EXPECT_TRUE(contains(tool.err, "stopped while it waited for a program to read it")) << tool.err;
    EXPECT_EQ(outputtargets::namesIn(folder.folder), std::vector<std::string>{"fifo"});
    EXPECT_TRUE(S_ISFIFO(outputtargets::statOf(fifo).st_mode));
}

INSTANTIATE_TEST_SUITE_P(Table, ToolInterrupted,
                         ::testing::Combine(::testing::Values(kTraceCsv, kRecordVcd),
                                            ::testing::Values(SIGINT, SIGTERM)),
                         [](const ::testing::TestParamInfo<ToolInterrupted::ParamType>& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == SIGINT ? "_SIGINT" : "_SIGTERM");
                         });

// A reader that reads nothing: the tool waits for room in the FIFO, and an interrupt ends that
// wait too.
TEST(ToolOutputFifo, AnInterruptEndsAWriteThatWaitsForRoom) {
    testsupport::PrivateBench bench;
    for (int i = 0; i < 3000; ++i)  // a trace longer than the FIFO holds
        RelInPortB(0, 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TargetFolder folder;
        const std::string fifo = folder.at("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        SpawnedTool tool({"--bench", bench.name(), "trace", "--last", "3000", "--csv", fifo});
        // Waiting for room once the FIFO is full.
        int queued = 0;
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (queued < capacity && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
            ioctl(reader, FIONREAD, &queued);
        }
        ASSERT_EQ(queued, capacity);
        ASSERT_EQ(kill(tool.pid(), signal), 0);
        std::chrono::nanoseconds took{};
        EXPECT_EQ(tool.waitForExit(30s, &took), 128 + signal) << tool.err;
        EXPECT_LT(took, kPromptly);
        EXPECT_TRUE(contains(tool.err, "stopped while it waited for the program reading it"))
            << tool.err;
        EXPECT_EQ(outputtargets::namesIn(folder.folder), std::vector<std::string>{"fifo"});
        close(reader);
    }
}

}  // namespace
