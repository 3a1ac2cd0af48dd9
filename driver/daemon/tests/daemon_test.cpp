// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvxd and its clients end to end: the daemon runs as a process of its own over a device layer
// whose cards are a private bench's, clients are processes using the C API with the hardware
// backend. Interrupts are raised on the bench; the bench's trace shows what the daemon did to
// the cards.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hardware/daemon_protocol.h"
#include "portvx.h"
#include "testsupport/benchsupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using portvx::bench::Op;
using testing::HasSubstr;
using testing::StartsWith;

constexpr uint32_t kTestDio = 0x0C50;               // described below with a clearing read at +0x10
constexpr uint32_t kTestCos = 0x0E60;               // described below: two change-of-state groups
constexpr uint32_t kUndescribedInterrupt = 0x0C78;  // built-in description, no clearing known

const char* kConfig = R"({
  "vendor": "0x1b37",
  "devices": ["0x0C50", "0x0E60", "0x0C78"],
  "cards": [
    {"name": "VX-T24 Test DIO", "deviceIds": ["0x0C50"], "kind": "8255", "groups": 1,
     "window": "0x20", "interrupt": {"clear": [{"read": "0x10"}]}},
    {"name": "VX-T48 Test Change-of-State", "deviceIds": ["0x0E60"], "kind": "change-of-state",
     "groups": 2, "cosGroups": 2, "window": "0x20", "interrupt": {"clear": []}}
  ]
})";

// How a child stands to the test's process group.
enum class Group {
    Shared,
    // A process group of its own, for a child the test stops (SIGSTOP): in a group that is
    // orphaned (its shell went away, as a job's does), the kernel sends every member SIGHUP and
    // SIGCONT whenever a stopped member is in it, which would end the stopped child.
    Own,
};

// A child process with its standard output on a pipe.
class Child {
  public:
    Child(const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment, Group group = Group::Shared) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (group == Group::Own) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of output; empty when none came within the timeout.
    std::string readLine(std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t newline = buffered_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffered_.substr(0, newline);
                buffered_.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readMore(static_cast<int>(left.count())))
                return {};
        }
    }

    // Everything until the child closes its output.
    std::string readAll(std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            pollfd ready{out_, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1)
                continue;
            char chunk[256];
            const ssize_t got = read(out_, chunk, sizeof chunk);
            if (got <= 0)
                break;
            buffered_.append(chunk, static_cast<size_t>(got));
        }
        return std::exchange(buffered_, std::string());
    }

    // Ends with SIGKILL now.
    void kill9() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Exit code, or -1 when the child did not end within the timeout.
    int wait(std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return -1;
            std::this_thread::sleep_for(2ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    bool readMore(int timeoutMs) {
        pollfd ready{out_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1)
            return false;
        char chunk[256];
        const ssize_t got = read(out_, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffered_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

std::string hexError(uint32_t code) {
    return std::to_string(code);
}

sockaddr_un socketAddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

class DaemonTest : public testing::Test {
  protected:
    DaemonTest() : bench_(std::vector<uint32_t>{kTestDio, kTestCos, kUndescribedInterrupt}) {
        char pattern[] = "/tmp/portvxd-test.XXXXXX";
        directory_ = mkdtemp(pattern);
        socket_ = directory_ + "/portvxd.sock";
        config_ = directory_ + "/portvx.conf";
        units_ = directory_ + "/units";
        std::ofstream(config_) << kConfig;
    }
    ~DaemonTest() override {
        daemon_.reset();
        unlink(socket_.c_str());
        unlink(config_.c_str());
        rmdir(units_.c_str());
        rmdir(directory_.c_str());
    }

    // The fake daemon's clients reach its cards through files it serves with FUSE: where this user
    // cannot mount them, there is nothing to test against.
    void SetUp() override {
        static const std::string unusable = registerFilesUnusable();
        if (!unusable.empty())
            GTEST_SKIP() << "the fake daemon cannot serve its cards here: " << unusable;
    }

    static std::string registerFilesUnusable() {
        Child check(FAKE_PORTVXD, {"--check-register-files"}, {});
        const std::string answer = check.readLine();
        return check.wait() == 0 ? std::string() : answer.empty() ? "no answer" : answer;
    }

    std::vector<std::string> environment(const std::string& backend = "hardware",
                                         const std::string& bench = "") const {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("PORTVX_", 0) != 0 && text.rfind("SYSTEMD_UNIT_PATH=", 0) != 0)
                entries.push_back(text);
        }
        entries.push_back("PORTVX_BACKEND=" + backend);
        entries.push_back("PORTVX_DAEMON_SOCKET=" + socket_);
        // The machine's own units stay out of it: a test installs the service's unit here.
        entries.push_back("SYSTEMD_UNIT_PATH=" + units_);
        entries.insert(entries.end(), extraEnvironment_.begin(), extraEnvironment_.end());
        if (!bench.empty())
            entries.push_back("PORTVX_BENCH=" + bench);
        return entries;
    }

    // Starts the fake daemon without waiting for its socket; `group` is given the socket (none:
    // the owner's alone).
    void launchDaemon(const std::string& group = "") {
        daemon_ = std::make_unique<Child>(
            FAKE_PORTVXD,
            std::vector<std::string>{"--bench", bench_.name(), "--config", config_, "--socket",
                                     socket_, "--group", group},
            environment(), Group::Own);
    }

    void startDaemon() {
        launchDaemon();
        struct stat info {};
        for (int i = 0; i < 2000 && stat(socket_.c_str(), &info) != 0; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(stat(socket_.c_str(), &info), 0) << "the daemon did not come up";
    }

    std::unique_ptr<Child> client(const std::vector<std::string>& arguments,
                                  const std::string& backend = "hardware",
                                  const std::string& bench = "") const {
        return std::make_unique<Child>(HW_PROBE, arguments, environment(backend, bench));
    }

    std::string call(const std::vector<std::string>& arguments,
                     const std::string& backend = "hardware", const std::string& bench = "") const {
        auto child = client(arguments, backend, bench);
        std::string line = child->readLine();
        child->wait();
        return line;
    }

    // Raises interrupts on the bench card until the waiting client has printed its result.
    std::string raiseUntilAnswered(Child& waiter, int card) {
        EXPECT_EQ(waiter.readLine(), "waiting");
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            bench_->raiseInterrupt(card);
            std::string line = waiter.readLine(30ms);
            if (!line.empty())
                return line;
        }
        return {};
    }

    // Register accesses the daemon made to a bench card, in order.
    std::vector<testsupport::Access> daemonReadsOf(int card) const {
        std::vector<portvx::bench::TraceRecord> byDaemon;
        for (const auto& record : bench_.traceSinceMark()) {
            if (daemon_ && record.pid == daemon_->pid())
                byDaemon.push_back(record);
        }
        return testsupport::readsOf(byDaemon, card);
    }

    // A fresh client is served (the card count comes back) within the bound, asked again and
    // again until it is.
    bool freshClientServed(std::chrono::seconds bound = 20s) const {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            if (call({"cards"}) == "3 0")
                return true;
        }
        return false;
    }

    // SIGTERM ends the daemon within the bound, with exit code 0.
    void stopDaemonPromptly() {
        kill(daemon_->pid(), SIGTERM);
        EXPECT_EQ(daemon_->wait(10s), 0) << "the daemon did not end on SIGTERM";
        daemon_.reset();
    }

    testsupport::PrivateBench bench_;
    std::string directory_, socket_, config_, units_;
    std::vector<std::string> extraEnvironment_;  // for every child started after it is set
    std::unique_ptr<Child> daemon_;
};

TEST_F(DaemonTest, ClientsSeeTheConfiguredCardsAndReachTheirRegisters) {
    startDaemon();
    EXPECT_EQ(call({"cards"}), "3 0");
    EXPECT_EQ(call({"info", "0"}), "1 0 0x0C50 VX-T24 Test DIO");
    EXPECT_THAT(call({"info", "2"}), StartsWith("1 0 0x0C78 "));
    // A write through the daemon's card is the bench card's write; it reads back.
    EXPECT_EQ(call({"out8", "0", "0x03", "0x80"}), "1 0");
    EXPECT_EQ(call({"out8", "0", "0x00", "0x5A"}), "1 0");
    EXPECT_EQ(call({"in8", "0", "0x00"}), "90 0");
    EXPECT_EQ(bench_->snapshot().cards[0].groups[0].latch[0], 0x5A);
    // Outside the window: refused by the library, the card untouched.
    EXPECT_EQ(call({"in8", "0", "0x20"}), "255 " + hexError(PORTVX_ERROR_BAD_OFFSET));
    EXPECT_EQ(call({"cards"}, "auto"), "3 0") << "auto takes served cards";
    EXPECT_EQ(call({"cards"}, "bench", bench_.name()), "3 0");
}

// A client holds the fd of each card it uses, once, and no other card's: QueryCardInfo opens
// nothing, threads that use a card at once share one fd.
TEST_F(DaemonTest, AClientHoldsTheFdsOfTheCardsItUsesAndNoOther) {
    startDaemon();
    EXPECT_EQ(call({"holds"}), "holds");
    EXPECT_EQ(call({"holds", "1"}), "holds 1");
    EXPECT_EQ(call({"holds", "2", "0"}), "holds 0 2");
    EXPECT_EQ(call({"holds", "0", "1", "2", "1"}), "holds 0 1 2");
    EXPECT_EQ(call({"together", "1", "1", "1", "2", "2", "1"}), "0 0 0 0 0 0 holds 1 2");
}

// Using an open card again needs no word with the daemon: it works while the daemon is stopped.
TEST_F(DaemonTest, ACardOpenedOnceIsUsedAgainWithoutAskingTheDaemon) {
    startDaemon();
    auto user = client({"again", "1", std::to_string(daemon_->pid())});
    ASSERT_EQ(user->readLine(), "opened 0");
    kill(daemon_->pid(), SIGSTOP);
    const std::string line = user->readLine();
    kill(daemon_->pid(), SIGCONT);
    EXPECT_EQ(line, "0 holds 1");
}

// A card asked for while the daemon does not answer fails that call, twice here, so that two
// answers about it come late, before the answer about the next card used: neither is taken for
// that one, the fd of the first is kept for the card, whose next use needs no request (another
// one would be refused: the card was handed already).
TEST_F(DaemonTest, AnAnswerThatComesLateIsTakenAndNotMistakenForTheNext) {
    startDaemon();
    auto user = client({"late", "1", "2", std::to_string(daemon_->pid())});
    ASSERT_EQ(user->readLine(), "attached 3");
    kill(daemon_->pid(), SIGSTOP);
    const std::string unanswered = user->readLine();
    kill(daemon_->pid(), SIGCONT);
    EXPECT_EQ(unanswered, hexError(PORTVX_ERROR_NO_DRIVER));
    EXPECT_EQ(user->readLine(), "0 0 holds 1 2");
}

// A member speaking the protocol wrongly gets a refusal or a closed connection, and never a card's
// fd twice; the daemon serves the others on.
TEST_F(DaemonTest, WrongRequestsAreRefusedAndTheDaemonServesOn) {
    const std::string refused = "error " + std::to_string(PORTVX_ERROR_NO_DRIVER) +
                                " fds 0: portvxd speaks protocol 2 and this program's driver ";
    const std::string libraryOfItsOwn = ": install the libportvx that came with portvxd";
    const struct {
        std::vector<std::string> arguments;
        std::string answer;
    } requests[] = {
        {{"hello", "1"}, "version 1 " + refused + "protocol 1" + libraryOfItsOwn + "; then closed"},
        {{"hello", "3"}, "version 3 " + refused + "protocol 3" + libraryOfItsOwn + "; then closed"},
        {{"early-open"}, "closed"},
        {{"ask", "1", "1", "1"},
         "granted card 1 fds 1; already-handed card 1 fds 0; already-handed card 1 fds 0"},
        {{"ask", "3", "99", "4294967295", "0"},
         "no-such-card card 3 fds 0; no-such-card card 99 fds 0; no-such-card card 4294967295 "
         "fds 0; granted card 0 fds 1"},
        {{"garbage", "8"}, "granted card 0 fds 1"},  // of the right size: a request
        {{"garbage", "0"}, "closed"},
        {{"garbage", "4"}, "closed"},
        {{"garbage", "7"}, "closed"},
        {{"garbage", "9"}, "closed"},
        {{"garbage", "12"}, "closed"},
        {{"garbage", "4096"}, "closed"},
        {{"flood", "2"}, "closed with 1 fds"},  // it never read: its socket filled up
    };
    startDaemon();
    for (const auto& request : requests) {
        SCOPED_TRACE(testing::PrintToString(request.arguments));
        auto member = std::make_unique<Child>(HOSTILE_CLIENT, request.arguments, environment());
        EXPECT_EQ(member->readLine(), request.answer);
        EXPECT_EQ(member->wait(), 0);
        EXPECT_EQ(call({"holds", "1"}), "holds 1") << "another client is served";
    }
}

TEST_F(DaemonTest, AWaitEndsByTheCardsInterruptAfterTheDaemonClearedItsSource) {
    startDaemon();
    for (int round = 0; round < 2; ++round) {
        bench_.mark();
        auto waiter = client({"wait", "0"});
        EXPECT_EQ(raiseUntilAnswered(*waiter, 0), "1 0");
        EXPECT_THAT(daemonReadsOf(0),
                    testing::Contains(testsupport::Access{Op::RelInPortB, 0x10, 0}))
            << "the clearing read";
    }
}

TEST_F(DaemonTest, AChangeOfStateWaitGetsTheInputsTheDaemonCaptured) {
    startDaemon();
    bench_.mark();
    auto waiter = client({"cos", "1", "2"});
    ASSERT_EQ(waiter->readLine(), "waiting");
    std::string line;
    for (int i = 0; i < 400 && line.empty(); ++i) {
        // Every change of an input raises the card's interrupt.
        bench_->drivePins(1, 0, 0, static_cast<uint8_t>(i % 2 ? 0x5A : 0xA5));
        bench_->drivePins(1, 1, 1, 0x3C);
        line = waiter->readLine(30ms);
    }
    ASSERT_THAT(line, StartsWith("1 0 "));
    // Port A of group 0 as captured (either level the bench drove), Port B of group 1.
    EXPECT_THAT(line, testing::AnyOf(StartsWith("1 0 5A FF FF FF 3C FF"),
                                     StartsWith("1 0 A5 FF FF FF 3C FF")));
    std::vector<uint32_t> offsets;
    for (const auto& access : daemonReadsOf(1))
        offsets.push_back(access.offset);
    ASSERT_GE(offsets.size(), 6u);
    EXPECT_EQ(std::vector<uint32_t>(offsets.begin(), offsets.begin() + 6),
              (std::vector<uint32_t>{0x00, 0x01, 0x02, 0x04, 0x05, 0x06}));
}

TEST_F(DaemonTest, AnotherProcessAbortsAWaitAndAKilledWaiterHoldsNothing) {
    startDaemon();
    auto waiter = client({"wait", "0"});
    ASSERT_EQ(waiter->readLine(), "waiting");
    std::string line;
    for (int i = 0; i < 400 && line.empty(); ++i) {
        call({"abort", "0"});
        line = waiter->readLine(20ms);
    }
    EXPECT_EQ(line, "0 " + hexError(PORTVX_ERROR_ABORTED));

    auto killed = client({"wait", "0"});
    ASSERT_EQ(killed->readLine(), "waiting");
    std::this_thread::sleep_for(100ms);
    killed->kill9();
    auto next = client({"wait", "0"});
    EXPECT_EQ(raiseUntilAnswered(*next, 0), "1 0") << "the dead waiter's request was released";
}

TEST_F(DaemonTest, CardsWithoutAKnownClearingRunWithInterruptsOff) {
    startDaemon();
    auto waiter = client({"wait", "2"});
    EXPECT_EQ(waiter->readLine(), "waiting");
    EXPECT_EQ(waiter->readLine(), "0 " + hexError(PORTVX_ERROR_NOT_SUPPORTED));
    EXPECT_EQ(call({"watchdog", "1"}), "0 " + hexError(PORTVX_ERROR_NOT_SUPPORTED));
}

TEST_F(DaemonTest, TheDaemonGoingAwayEndsWaitsAndClientsFindTheNextOne) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        startDaemon();
        auto waiter = client({"wait", "0"});
        ASSERT_EQ(waiter->readLine(), "waiting");
        auto survivor = client({"reattach", "0", "0x00"});
        std::this_thread::sleep_for(200ms);
        kill(daemon_->pid(), signal);
        daemon_->wait();
        EXPECT_EQ(waiter->readLine(), "0 " + hexError(PORTVX_ERROR_NO_DRIVER));
        EXPECT_EQ(call({"cards"}), "0 " + hexError(PORTVX_ERROR_NO_DRIVER));
        startDaemon();
        EXPECT_EQ(survivor->readLine(), "ok") << "a running client reattached";
        EXPECT_EQ(call({"cards"}), "3 0");
        auto next = client({"wait", "0"});
        EXPECT_EQ(raiseUntilAnswered(*next, 0), "1 0");
        kill(daemon_->pid(), SIGTERM);
        daemon_->wait();
    }
}

TEST_F(DaemonTest, StatusSaysWhichBackendIsTakenAndWhyTheBackendFirst) {
    startDaemon();
    auto status = std::make_unique<Child>(
        BENCH_TOOL, std::vector<std::string>{"--bench", bench_.name(), "status"},
        environment("auto"));
    const std::string text = status->readAll();
    EXPECT_THAT(text, StartsWith("backend: hardware (PORTVX_BACKEND=auto; a card service is "
                                 "installed (its socket " +
                                 socket_ + " exists); portvxd serves 3 cards)\n"));
    EXPECT_THAT(
        text,
        HasSubstr(
            "hardware card 0: 0C50 VX-T24 Test DIO, base C000, 0000:00:01.0: via vfio-pci\n"));
    EXPECT_THAT(text, HasSubstr("0000:00:03.0: via vfio-pci; interrupts off: how this model's "
                                "interrupt is cleared is not known"));
}

// What `auto` (and the other choices) give on each kind of machine: the backend named, the
// cards served and the exit codes. Only a machine with no card service at all gets the bench.
TEST_F(DaemonTest, AutoTakesTheBenchOnlyWhereNoCardServiceIsInstalled) {
    const std::string noDriver = "0 " + hexError(PORTVX_ERROR_NO_DRIVER);
    const auto statusLine = [&](const std::string& backend) {
        auto status = std::make_unique<Child>(
            BENCH_TOOL, std::vector<std::string>{"--bench", bench_.name(), "status"},
            environment(backend));
        return status->readLine();
    };
    const auto list = [&](const std::string& backend, const std::string& bench = "") {
        auto child =
            std::make_unique<Child>(PORTVX_COMMAND, std::vector<std::string>{"list", "--json"},
                                    environment(backend, bench));
        const std::string out = child->readAll();
        const int code = child->wait();
        return std::make_pair(code, nlohmann::json::parse(out));
    };

    // No service installed: no socket, no unit.
    EXPECT_EQ(statusLine("auto"),
              "backend: bench (PORTVX_BACKEND=auto; no card service is "
              "installed (no socket " +
                  socket_ + " and no portvxd unit))");
    EXPECT_EQ(call({"cards"}, "hardware"), noDriver);
    EXPECT_EQ(call({"cards"}, "hardwre"), "0 " + hexError(PORTVX_ERROR_BAD_BACKEND));
    EXPECT_EQ(call({"cards"}, "bench", bench_.name()), "3 0");

    // Installed (its unit), stopped: 0 cards with the reason, never the bench.
    mkdir(units_.c_str(), 0700);
    std::ofstream(units_ + "/portvxd.service") << "[Service]\n";
    EXPECT_EQ(call({"cards"}, "auto"), noDriver);
    EXPECT_THAT(statusLine("auto"), StartsWith("backend: none (PORTVX_BACKEND=auto; a card "
                                               "service is installed (its unit "));
    const auto [stoppedCode, stopped] = list("auto");
    EXPECT_EQ(stoppedCode, 1);
    EXPECT_EQ(stopped["backend"], "none");
    EXPECT_EQ(stopped["error"], "PORTVX_ERROR_NO_DRIVER");
    EXPECT_EQ(stopped["cards"].size(), 0u);
    unlink((units_ + "/portvxd.service").c_str());

    // Running with 0 cards: the hardware, with none.
    std::ofstream(config_) << R"({"devices": []})";
    startDaemon();
    EXPECT_EQ(call({"cards"}, "auto"), "0 0");
    const auto [emptyCode, empty] = list("auto");
    EXPECT_EQ(emptyCode, 0);
    EXPECT_EQ(empty["backend"], "hardware");
    EXPECT_EQ(empty["cards"].size(), 0u);
    stopDaemonPromptly();

    // A socket left behind by a service that stopped: installed still.
    std::ofstream(socket_) << "";
    EXPECT_EQ(call({"cards"}, "auto"), noDriver);
    unlink(socket_.c_str());

    // Running with cards: the hardware, their groups from the configured descriptions; the
    // bench only when asked for.
    std::ofstream(config_) << kConfig;
    startDaemon();
    EXPECT_EQ(call({"cards"}, "auto"), "3 0");
    const auto [servedCode, served] = list("auto");
    EXPECT_EQ(servedCode, 0);
    EXPECT_EQ(served["backend"], "hardware");
    ASSERT_EQ(served["cards"].size(), 3u);
    EXPECT_EQ(served["cards"][0]["groups"], 1);
    EXPECT_EQ(served["cards"][1]["groups"], 2);
    EXPECT_EQ(served["cards"][1]["cosGroups"], 2);
    EXPECT_EQ(served["cards"][2]["interrupts"], false) << "no clearing known";
    const auto [benchCode, onBench] = list("bench", bench_.name());
    EXPECT_EQ(benchCode, 0);
    EXPECT_EQ(onBench["backend"], "bench");
    EXPECT_EQ(list("hardwre").first, 1);
}

// portvx on real cards: registers, lines and a monitor by change-of-state interrupts, the
// bench's trace showing the card's registers reached through the daemon's files.
TEST_F(DaemonTest, ThePortvxCommandReachesServedCards) {
    startDaemon();
    const auto portvx = [&](const std::vector<std::string>& arguments) {
        auto child = std::make_unique<Child>(PORTVX_COMMAND, arguments, environment("hardware"));
        std::string out = child->readAll();
        return std::make_pair(child->wait(), out);
    };
    EXPECT_EQ(portvx({"write", "0", "3", "80"}).first, 0);
    EXPECT_EQ(portvx({"set", "0", "0", "A1=1", "B7=1"}).first, 0);
    EXPECT_EQ(bench_->snapshot().cards[0].groups[0].latch[0], 0x02);
    const auto [readCode, read] = portvx({"read", "0", "0", "--width", "16", "--json"});
    EXPECT_EQ(readCode, 0);
    EXPECT_EQ(nlohmann::json::parse(read)["value"], 0x8002);
    EXPECT_THAT(portvx({"get", "0", "0", "A1", "B7", "C0"}).second,
                HasSubstr("\nA1=1 B7=1 C0=0\n"));

    auto monitor = std::make_unique<Child>(
        PORTVX_COMMAND, std::vector<std::string>{"monitor", "1", "0", "A0", "--count", "2"},
        environment("hardware"));
    EXPECT_THAT(monitor->readLine(), StartsWith("backend: hardware (PORTVX_BACKEND=hardware; "));
    EXPECT_EQ(monitor->readLine(), "monitoring card 1 group 0 by change-of-state interrupts: A0=1");
    // A change before the monitor's wait is armed raises no interrupt it gets: line A7, which it
    // does not watch, changes until an interrupt's capture shows A0's new level.
    const auto nextEdge = [&](uint8_t a0) {
        bench_->drivePins(1, 0, 0, a0, 0x01);
        for (int i = 0; i < 400; ++i) {
            bench_->drivePins(1, 0, 0, i % 2 ? 0x80 : 0x00, 0x80);
            if (std::string line = monitor->readLine(30ms); !line.empty())
                return line;
        }
        return std::string();
    };
    EXPECT_THAT(nextEdge(0x00), testing::EndsWith(" A0 falling"));
    EXPECT_THAT(nextEdge(0x01), testing::EndsWith(" A0 rising"));
    EXPECT_EQ(monitor->wait(), 0);
}

// A member of group portvx holds the segment the daemon hands every client, writable. Whatever it
// does to it, the daemon neither hangs nor faults: a segment found damaged is replaced by a fresh
// one, a fresh client is served, an interrupt still reaches a waiter, SIGTERM still ends it.
TEST_F(DaemonTest, AMemberWhoAttacksTheSegmentLosesItTheDaemonServesOn) {
    struct Attack {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Attack> attacks{
        {{"lockword", std::to_string(getpid())}, "set"},  // a live thread's id, left there
        {{"exit-holding"}, "held"},
        {{"hold"}, "held"},  // then killed
        {{"scribble", "7"}, "scribbled"},
        {{"truncate"}, "shrink Operation not permitted, grow Operation not permitted"},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.arguments[0]);
        startDaemon();
        ASSERT_TRUE(freshClientServed());
        auto attacker = std::make_unique<Child>(HOSTILE_CLIENT, attack.arguments, environment());
        EXPECT_EQ(attacker->readLine(), attack.says);
        if (attack.arguments[0] == "hold")
            attacker->kill9();
        EXPECT_TRUE(freshClientServed()) << "a fresh client is served again";
        auto waiter = client({"wait", "0"});
        EXPECT_EQ(raiseUntilAnswered(*waiter, 0), "1 0") << "interrupts still reach a waiter";
        stopDaemonPromptly();
    }
}

// A member holds the segment's lock and does not let go: SIGTERM still ends the daemon.
TEST_F(DaemonTest, ADaemonWhoseLockIsHeldStillEndsOnSigterm) {
    startDaemon();
    auto holder =
        std::make_unique<Child>(HOSTILE_CLIENT, std::vector<std::string>{"hold"}, environment());
    ASSERT_EQ(holder->readLine(), "held");
    stopDaemonPromptly();
}

// A client that finds the socket can connect to it at once, and the socket has its mode and group
// from the first moment it is there: the owner's alone without a group, else the group's too.
TEST_F(DaemonTest, TheSocketAppearsOnlyListenedOnAndWithItsMode) {
    const sockaddr_un address = socketAddressOf(socket_);
    const group* own = getgrgid(getgid());
    ASSERT_NE(own, nullptr);
    const std::string ownGroup = own->gr_name;
    for (int round = 0; round < 6; ++round) {
        const bool grouped = round % 2 == 1;
        SCOPED_TRACE(grouped ? "group " + ownGroup : "no group");
        launchDaemon(grouped ? ownGroup : "");
        struct stat info {};
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (lstat(socket_.c_str(), &info) != 0 && std::chrono::steady_clock::now() < end) {
        }
        ASSERT_EQ(lstat(socket_.c_str(), &info), 0) << "the daemon did not come up";
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int connected =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int why = errno;
        close(fd);
        EXPECT_EQ(info.st_mode & 07777, grouped ? 0660u : 0600u);
        if (grouped) {
            EXPECT_EQ(info.st_gid, getgid());
        }
        EXPECT_EQ(connected, 0) << std::strerror(why);
        stopDaemonPromptly();
    }
}

TEST_F(DaemonTest, IdleConnectionsOfOneUserLeaveRoomForAnother) {
    startDaemon();
    // Room for 1,100 sockets in this process (the daemon keeps the limit it started with).
    rlimit original{};
    getrlimit(RLIMIT_NOFILE, &original);
    if (original.rlim_max < 1200)
        GTEST_SKIP() << "the hard limit of open files is below 1,200";
    rlimit enough = original;
    enough.rlim_cur = std::max<rlim_t>(original.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &enough), 0);
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddressOf(socket_);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        // Refused or accepted and closed at once: the daemon keeps only a few of one user's.
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    extraEnvironment_ = {"PORTVX_TEST_PEER_UID=4242"};  // the daemon counts it as another user
    EXPECT_EQ(call({"cards"}), "3 0");
    // Those over the cap are closed at once, the others when their hello does not come in time.
    for (int fd : idle) {
        pollfd ended{fd, POLLIN, 0};
        ASSERT_EQ(poll(&ended, 1, 20000), 1) << "an idle connection is kept";
        ASSERT_TRUE(ended.revents & POLLHUP);
    }
    for (int fd : idle)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &original);
    stopDaemonPromptly();
}

// A user whose programs hold all the connections one user may have is told so by the next one
// it opens, while another user is served.
TEST_F(DaemonTest, AUserAtTheConnectionLimitIsToldTheLimitAnotherUserIsServed) {
    startDaemon();
    std::vector<int> welcomed;
    const sockaddr_un address = socketAddressOf(socket_);
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        welcomed.push_back(fd);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const portvx::detail::Hello hello{portvx::detail::kHelloMagic,
                                          portvx::detail::kProtocolVersion};
        ASSERT_EQ(send(fd, &hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
        portvx::detail::Welcome welcome{};
        ASSERT_EQ(recv(fd, &welcome, sizeof welcome, 0), static_cast<ssize_t>(sizeof welcome));
        ASSERT_EQ(welcome.error, 0u);
    }
    EXPECT_EQ(call({"cards"}), "0 " + hexError(PORTVX_ERROR_ACCESS_DENIED));
    auto status = std::make_unique<Child>(
        BENCH_TOOL, std::vector<std::string>{"--bench", bench_.name(), "status"}, environment());
    EXPECT_THAT(status->readAll(),
                HasSubstr("this user already has 64 connections to portvxd, the most one user "
                          "may have"));
    extraEnvironment_ = {"PORTVX_TEST_PEER_UID=4242"};
    EXPECT_EQ(call({"cards"}), "3 0");
    for (int fd : welcomed)
        close(fd);
    stopDaemonPromptly();
}

// A member that keeps a card's file across a restart of the service keeps the card from the new
// one only while it holds it: the daemon starts with the card busy, tries it again every tick,
// and serves it to fresh clients once it is let go; the other cards are served all along.
TEST_F(DaemonTest, ACardBusyAtStartIsServedOnceItsHolderLetsGo) {
    const std::string held = directory_ + "/held";
    std::ofstream(held) << "a member holds card 0";
    extraEnvironment_ = {"PORTVX_TEST_BUSY_WHILE=" + held};
    startDaemon();
    extraEnvironment_.clear();
    EXPECT_EQ(call({"in8", "0", "0"}), "255 " + hexError(PORTVX_ERROR_DEVICE_BUSY));
    EXPECT_EQ(call({"out8", "1", "0", "0x9B"}), "1 0") << "another card is served meanwhile";
    unlink(held.c_str());
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (answer != "1 0" && std::chrono::steady_clock::now() < end)
        answer = call({"out8", "0", "3", "0x9B"});
    EXPECT_EQ(answer, "1 0") << "the card was not served once let go";
    EXPECT_EQ(call({"in8", "0", "3"}), "155 0");
    stopDaemonPromptly();
}

// A process that makes no call while the daemon goes away lets go of the card files it holds at
// once, not at its next call: an idle program would otherwise keep its cards from the next daemon.
TEST_F(DaemonTest, AnIdleClientLetsGoOfItsCardsTheMomentTheDaemonGoes) {
    startDaemon();
    auto idle = client({"idle", "1"});
    ASSERT_EQ(idle->readLine(), "holds 1");
    stopDaemonPromptly();
    EXPECT_EQ(idle->readLine(), "holds");
    idle->wait();
}

// A daemon that runs out of descriptors pauses accepting instead of spinning on the connection
// it cannot take, and takes clients again once the idle ones are gone.
TEST_F(DaemonTest, ADaemonOutOfDescriptorsServesAgainOnceTheyAreFree) {
    rlimit original{};
    getrlimit(RLIMIT_NOFILE, &original);
    rlimit few = original;
    few.rlim_cur = 40;
    setrlimit(RLIMIT_NOFILE, &few);
    startDaemon();
    setrlimit(RLIMIT_NOFILE, &original);
    std::vector<int> idle;
    for (int i = 0; i < 30; ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_un address = socketAddressOf(socket_);
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        idle.push_back(fd);
    }
    EXPECT_TRUE(freshClientServed(30s));
    for (int fd : idle)
        close(fd);
    stopDaemonPromptly();
}

TEST_F(DaemonTest, AClientAcrossFiveDaemonRestartsKeepsItsDescriptorsAndMappings) {
    startDaemon();
    auto survivor = client({"restarts", "6"});
    std::vector<std::string> counts;
    for (int restart = 0; restart <= 5; ++restart) {
        const std::string line = survivor->readLine();
        ASSERT_THAT(line, StartsWith("attached ")) << "round " << restart;
        counts.push_back(line);
        if (restart == 5)
            break;
        kill(daemon_->pid(), restart % 2 ? SIGKILL : SIGTERM);
        daemon_->wait();
        startDaemon();
    }
    EXPECT_THAT(counts, testing::Each(counts.front()));
}

// A clearing step the card's BAR does not reach (a description of 0x40 bytes, a BAR of 0x20)
// would leave a level-triggered source raised for ever: the card runs with interrupts off and
// says why.
TEST_F(DaemonTest, AClearingStepOutsideTheBarTurnsInterruptsOffWithTheReason) {
    std::ofstream(config_) << R"({"vendor": "0x1b37", "devices": ["0x0C50"], "cards": [
        {"name": "VX-T24 Test DIO", "deviceIds": ["0x0C50"], "kind": "8255", "groups": 1,
         "window": "0x40", "interrupt": {"clear": [{"read": "0x30"}]}}]})";
    startDaemon();
    auto status = std::make_unique<Child>(
        BENCH_TOOL, std::vector<std::string>{"--bench", bench_.name(), "status"},
        environment("auto"));
    EXPECT_THAT(status->readAll(),
                HasSubstr("interrupts off: a clearing step at 0x0030 is outside the 0x0020 bytes "
                          "of the card's window and BAR"));
    auto waiter = client({"wait", "0"});
    EXPECT_EQ(waiter->readLine(), "waiting");
    EXPECT_EQ(waiter->readLine(), "0 " + hexError(PORTVX_ERROR_NOT_SUPPORTED));
}

}  // namespace
