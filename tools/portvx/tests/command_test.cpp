// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx as a user runs it, against a private bench: what it prints (text and JSON), its exit
// codes, and what the bench's trace and registers say it did; PortvxCardGroups for every model;
// the C example on the lab's card 4, whose group 0 is not at offset 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "portvx.h"
#include "testsupport/benchsupport.h"

// Runs the portvx command and the example walker as child processes against a private bench, then
// compares their output and exit codes with what the bench itself recorded. The fixture holds one
// bench; its start and run helpers build a clean environment that names this bench and hand it to
// Process, which spawns the program and collects both its streams. Tests act on the bench from
// this process, by poking registers, driving pins or raising interrupts, while the child sees the
// same bench through the driver. A test that has to act while the child is alive uses start and
// readLine; the others use run, which waits for the end. The catalogue test starts no child and
// calls the driver directly.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Card numbers on the fixture's default bench of five cards; they also serve as indexes into the
// JSON card list, so they depend on the order in which that bench holds its cards.
constexpr int kCounterCard = 0, kParallelCard = 1, kTestModeCard = 4;

// A machine with no card service: no socket, no unit. Each test's own bench is named.
std::vector<std::string> environmentFor(const std::string& bench,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Inherited settings are dropped rather than overridden, because with two entries of one
        // name it is up to the program which of them it sees. A developer's own PORTVX_BACKEND
        // therefore cannot leak into a test.
        if (text.rfind("PORTVX_", 0) != 0 && text.rfind("SYSTEMD_UNIT_PATH=", 0) != 0)
            entries.push_back(text);
    }
    entries.push_back("PORTVX_BENCH=" + bench);
    entries.push_back("PORTVX_DAEMON_SOCKET=/nonexistent/portvxd.sock");
    entries.push_back("SYSTEMD_UNIT_PATH=/nonexistent");
    // Extra entries are appended without a check for duplicates, so they should name variables not
    // set above, as PORTVX_BACKEND does.
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// A started process, its standard output and error on pipes.
class Process {
  public:
    // The argument and environment arrays hold pointers into the caller's strings. That is enough,
    // since they are needed only until posix_spawn returns.
    Process(const char* path, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment) {
        int out[2], err[2];
        // Close-on-exec keeps the pipe ends out of this child and of any other started later. The
        // copies that dup2 makes on descriptors 1 and 2 do not carry the flag, so these two stay
        // open in the child.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // By convention the first argument is the program's own path, so the caller passes only
        // what follows it. The casts are needed because the parameter type is char* const[],
        // though the strings are not changed.
        std::vector<char*> argv{const_cast<char*>(path)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its write ends, so that the child holds the remaining ones and a
        // read reports end of file once it has gone.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process() {
        // A child still running, for example after a failed assertion or a timed-out wait, is
        // killed and reaped here. Once wait has collected the exit status it sets pid_ to -1, so a
        // number the system may have given to another process is not signalled.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int number) { kill(pid_, number); }

    // The next line of standard output; empty when none came in time.
    std::string readLine(std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The search starts after the lines already returned. Nothing is erased from out, so a
            // test can still examine the whole output at the end, and a half-received line stays
            // there for the next call to complete.
            const size_t newline = out.find('\n', taken_);
            if (newline != std::string::npos) {
                std::string line = out.substr(taken_, newline - taken_);
                taken_ = newline + 1;
                return line;
            }
            // The time left is worked out anew for each read, so a line that arrives in several
            // pieces still has one deadline for all of them.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readMore(out_, out, static_cast<int>(left.count())))
                return {};
        }
    }

    // Waits for the end: the exit code (-1 after a signal or a timeout); out and err hold all.
    int wait(std::chrono::milliseconds timeout = 30s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // Both pipes are emptied while waiting, since a child that fills one would block in its
        // write and not exit. The 50 ms poll on standard output also paces the loop while the
        // child is silent.
        while (readMore(out_, out, 50) || readMore(err_, err, 0) ||
               std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // The child may have written its last output between the reads above and its exit,
                // so what remains in the pipes is taken before returning.
                while (readMore(out_, out, 0) || readMore(err_, err, 0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

    std::string out, err;

  private:
    // Appends at most one chunk of 4096 bytes and returns true only if something was added.
    // Timeout, end of file and error all give false, so callers that need to tell them apart must
    // look at the child's state.
    static bool readMore(int fd, std::string& into, int timeoutMs) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1)
            return false;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        into.append(chunk, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    // How many characters of out readLine has already handed over, newlines included.
    size_t taken_ = 0;
};

struct Result {
    int code;
    std::string out, err;
};

// GoogleTest builds a new fixture object for each test, so each test gets a fresh bench and
// register changes do not carry over to the next.
class PortvxCommandTest : public testing::Test {
  protected:
    // Returns a pointer because Process can be neither copied nor moved.
    std::unique_ptr<Process> start(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& extraEnvironment = {}) {
        return std::make_unique<Process>(PORTVX_COMMAND, arguments,
                                         environmentFor(bench_.name(), extraEnvironment));
    }
    Result run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& extraEnvironment = {}) {
        auto process = start(arguments, extraEnvironment);
        const int code = process->wait();
        return {code, process->out, process->err};
    }
    // The JSON a --json command printed, parsed; the test fails on anything else.
    json jsonOf(const std::vector<std::string>& arguments) {
        // The exit code check is not fatal, so parsing goes on after it; text that is not JSON
        // makes parse throw, which GoogleTest reports as a failure.
        const Result result = run(arguments);
        EXPECT_EQ(result.code, 0) << result.err;
        return json::parse(result.out);
    }
    // Must match what printBackend writes, "backend: NAME (WHY)", where the reason is the driver's
    // own text for a bench chosen through PORTVX_BENCH.
    std::string backendLine() const {
        return "backend: bench (bench " + bench_.name() + ": PORTVX_BENCH names bench " +
               bench_.name() + ")";
    }

    // The dot reaches the helper's own members, such as name and mark; the arrow reaches the bench
    // behind it, with its registers and pins.
    testsupport::PrivateBench bench_;
};

TEST_F(PortvxCommandTest, ListNamesTheBackendFirstThenEveryCardWithItsGroups) {
    const Result text = run({"list"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_THAT(text.out, StartsWith(backendLine() + "\n5 cards\n"));
    EXPECT_THAT(text.out, HasSubstr("card 4: 0x6CA0 VX-T24 Test-Mode DIO, base 0xD300, 1 8255 "
                                    "group at +0x20, interrupts yes, change-of-state no\n"));

    const json list = jsonOf({"list", "--json"});
    EXPECT_EQ(list["backend"], "bench");
    ASSERT_EQ(list["cards"].size(), 5u);
    const json& testMode = list["cards"][kTestModeCard];
    EXPECT_EQ(testMode["groups"], 1);
    EXPECT_EQ(testMode["groupOffset"], 0x20);
    EXPECT_EQ(list["cards"][2]["cosGroups"], 2);
    EXPECT_EQ(list["cards"][3]["groups"], 0) << "the watchdog card has no 8255 group";
}

TEST_F(PortvxCommandTest, ReadsAndWritesOfEveryWidthReachTheRegisters) {
    struct Case {
        int width;
        uint32_t offset;
        std::string value;
        uint32_t expected;
        uint32_t compared;  // the bits that stay: a control byte written resets the latches
    };
    // Each 8255 group takes four bytes, ports A, B and C and then the control register, so group 1
    // spans offsets 4 to 7 and its control register is at 7. Control byte 0x80 makes all the ports
    // outputs, without which a written value would not be held.
    bench_->poke(kParallelCard, 4 + 3, 0x80, 8);   // group 1: every port an output
    bench_->poke(kParallelCard, 12 + 3, 0x80, 8);  // group 3 too
    for (const Case& c : {Case{8, 4, "A5", 0xA5, 0xFF}, Case{16, 4, "0x3cc3", 0x3CC3, 0xFFFF},
                          Case{32, 12, "80123456", 0x80123456, 0xFF000000}}) {
        const std::string width = std::to_string(c.width);
        const Result write =
            run({"write", "1", std::to_string(c.offset), c.value, "--width", width});
        EXPECT_EQ(write.code, 0) << write.err;
        EXPECT_EQ(bench_->peek(kParallelCard, c.offset, c.width) & c.compared,
                  c.expected & c.compared)
            << c.width;
        const json read =
            jsonOf({"read", "1", std::to_string(c.offset), "--width", width, "--json"});
        EXPECT_EQ(read["value"].get<uint32_t>() & c.compared, c.expected & c.compared) << c.width;
        EXPECT_EQ(read["width"], c.width);
    }
    // Reads back the 16-bit value left by the second case, 0x3CC3, and fixes the text form:
    // upper-case digits padded to the width.
    const Result text = run({"read", "1", "4", "--width", "16"});
    EXPECT_EQ(text.out, backendLine() + "\n0x3CC3\n");
}

TEST_F(PortvxCommandTest, RefusalsAndFailuresAreOneLineWithTheirExitCode) {
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string says;
    };
    // Code 2 stands for a request that cannot be done as given, code 1 for a card, driver or bench
    // that fails it. At the default width of 8 bits, for example, 1FF is 511 and exceeds 0xFF, so
    // it is refused, while a well-formed request for card 7 on a five-card bench fails with 1.
    for (const Case& c : {
             Case{{"frobnicate"}, 2, "portvx: unknown subcommand 'frobnicate'"},
             Case{{"--frobnicate"}, 2, "portvx: unknown option '--frobnicate'"},
             Case{{"read", "1", "0", "--width", "12"}, 2, "--width"},
             Case{{"write", "1", "4", "1FF"}, 2, "VALUE must be hexadecimal from 0 to 0xFF"},
             Case{{"get", "4", "1"}, 2, "card 4 has no group 1 (groups 0 to 0)"},
             Case{{"get", "1", "0", "D9"}, 2, "'D9' is no line"},
             Case{{"set", "1", "0", "A0=2"}, 2, "must be LINE=0 or LINE=1"},
             Case{{"read", "7", "0"}, 1, "there is no card 7 (5 cards)"},
             Case{{"read", "1", "40"}, 1, "PORTVX_ERROR_BAD_OFFSET"},
             Case{{"list", "--bench", "no-such-bench-here"}, 1, "no-such-bench-here"},
         }) {
        const Result result = run(c.arguments);
        EXPECT_EQ(result.code, c.code) << c.arguments.front() << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.says));
        EXPECT_THAT(result.err, StartsWith("portvx: "));
        // One newline means one message. This matters most for the missing bench, where the driver
        // has already spoken and the command must not add a second line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST_F(PortvxCommandTest, SetDrivesOutputsRefusesInputsAndMakesOutputsOnlyWhenAsked) {
    bench_->setWrapPlug(kParallelCard, 0, true);
    // Control byte 0x82 sets only bit 1 besides the mode flag, which makes port B an input and
    // leaves A and C outputs.
    ASSERT_EQ(run({"write", "1", "3", "82"}).code, 0);  // Port A out, B in

    // The mark comes after the setup write, so the trace below holds only the refused command. A1
    // alone would be allowed; the set must check the whole list before it writes the first line.
    bench_.mark();
    const Result refused = run({"set", "1", "0", "A1=1", "B0=1"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_THAT(refused.err, HasSubstr("line B0 is an input (port B); --output makes"));
    EXPECT_TRUE(testsupport::writesTo(bench_.traceSinceMark(), kParallelCard).empty())
        << "a refused set writes nothing";

    ASSERT_EQ(run({"set", "1", "0", "A0=1", "A3=1"}).code, 0);
    const Result wrapped = run({"get", "1", "0", "B0", "B3", "B7", "A3"});
    EXPECT_EQ(wrapped.out, backendLine() + "\nB0=1 B3=1 B7=0 A3=1\n") << "B follows A";

    // Turning B into an output rewrites the control register, which clears the output latches. A0
    // and A3, set earlier, therefore read 0 afterwards, and only the requested B1 is 1.
    const Result made = run({"set", "1", "0", "B1=1", "--output"});
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_THAT(made.out, HasSubstr("made an output: port B; as on any 8255, the direction "
                                    "change reset every output of group 0 to 0"));
    const json now = jsonOf({"get", "1", "0", "A0", "A3", "B1", "--json"});
    EXPECT_EQ(now["lines"], json::parse(R"({"A0": 0, "A3": 0, "B1": 1})"));
    EXPECT_EQ(bench_->peek(kParallelCard, 3, 8), 0x80u) << "every port an output now";
}

// The monitor's first line says its source; then exactly the edges the pins made, in order.
TEST_F(PortvxCommandTest, MonitorSeesExactlyTheEdgesThePinsMake) {
    auto monitor = start({"monitor", "1", "0", "B0", "B1", "--count", "4", "--json"});
    // Reading the start line first also synchronises the two processes: the command prints it
    // after opening its monitor, so the pins are not moved before it watches them.
    const json first = json::parse(monitor->readLine());
    EXPECT_EQ(first["backend"], "bench");
    EXPECT_EQ(first["source"], "line-history");
    EXPECT_EQ(first["levels"], json::parse(R"({"B0": 1, "B1": 1})")) << "inputs float high";

    // The last two arguments are the levels and the mask of pins to drive. Levels 0x00 with mask
    // 0x03 pull B0 and B1 low, and 0x01 with mask 0x01 raises B0 alone.
    bench_->drivePins(kParallelCard, 0, 1, 0x00, 0x03);  // B0 and B1 fall
    bench_->drivePins(kParallelCard, 0, 1, 0x04, 0x04);  // B2: not monitored
    bench_->drivePins(kParallelCard, 0, 1, 0x01, 0x01);  // B0 rises
    bench_->releasePins(kParallelCard, 0, 1, 0x02);      // B1 floats high again
    std::vector<std::pair<std::string, std::string>> edges;
    for (int i = 0; i < 4; ++i) {
        const json edge = json::parse(monitor->readLine());
        EXPECT_EQ(edge["sequence"], i);
        edges.emplace_back(edge["line"], edge["edge"]);
    }
    EXPECT_EQ(monitor->wait(), 0) << monitor->err;
    EXPECT_EQ(edges,
              (std::vector<std::pair<std::string, std::string>>{
                  {"B0", "falling"}, {"B1", "falling"}, {"B0", "rising"}, {"B1", "rising"}}));
    // Five lines are the start line and the four edges. The count works because out keeps the
    // lines that readLine has already returned.
    EXPECT_EQ(std::count(monitor->out.begin(), monitor->out.end(), '\n'), 5)
        << "nothing after the count";
}

TEST_F(PortvxCommandTest, WaitIrqCountsInterruptsAndCtrlCEndsTheRequestCleanly) {
    auto waiter = start({"wait-irq", "0"});
    EXPECT_EQ(waiter->readLine(), backendLine());
    std::string line;
    // The backend line is printed before the command begins to wait, so a single interrupt could
    // come too early. It is raised again about every 20 ms until the command reports one.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         line.empty() && std::chrono::steady_clock::now() < end;) {
        bench_->raiseInterrupt(kCounterCard);
        line = waiter->readLine(20ms);
    }
    EXPECT_THAT(line, StartsWith("interrupt 1 at "));
    waiter->signal(SIGINT);
    EXPECT_EQ(waiter->wait(), 0) << waiter->err;
    // Picks out the last line: the search starts before the final newline, finds the one that ends
    // the previous line, and the text after it is the summary.
    EXPECT_EQ(waiter->out.substr(waiter->out.rfind('\n', waiter->out.size() - 2) + 1),
              "1 interrupt\n");
    EXPECT_EQ(waiter->err, "");
    EXPECT_EQ(bench_->snapshot().cards[kCounterCard].irq.pending, "none")
        << "the aborted request left nothing pending";
}

TEST_F(PortvxCommandTest, AnInvalidBackendIsNamedAndFailsWithItsOwnCode) {
    // Uses run rather than jsonOf because the command has to print its JSON object and still exit
    // with 1.
    const Result result = run({"list", "--json"}, {"PORTVX_BACKEND=hardwre"});
    EXPECT_EQ(result.code, 1);
    const json list = json::parse(result.out);
    EXPECT_EQ(list["backend"], "none");
    EXPECT_EQ(list["error"], "PORTVX_ERROR_BAD_BACKEND");
    EXPECT_THAT(list["why"].get<std::string>(),
                HasSubstr("PORTVX_BACKEND=hardwre names no backend"));
    EXPECT_EQ(list["cards"], json::array());
}

TEST(PortvxCardGroups, EveryCatalogueModelHasTheGroupsItsDescriptionSays) {
    std::vector<uint32_t> ids;
    const auto models = portvx::bench::catalogue();
    for (const auto& model : models)
        ids.push_back(model.deviceId);
    // A bench holds 16 cards: the catalogue in benches of up to 16.
    for (size_t first = 0; first < ids.size(); first += 16) {
        // The last bench takes the remainder: 40 models, for example, would give benches of 16, 16
        // and 8.
        const size_t count = std::min<size_t>(16, ids.size() - first);
        testsupport::PrivateBench bench(
            std::vector<uint32_t>(ids.begin() + first, ids.begin() + first + count));
        ASSERT_TRUE(PortvxUseBench(bench.name().c_str()));
        for (size_t card = 0; card < count; ++card) {
            const auto& model = models[first + card];
            // A start value that no model should return, so the check below also proves that the
            // call stores 0 for a model without groups rather than leaving the variable alone.
            uint32_t offset = 0xDEAD;
            EXPECT_EQ(PortvxCardGroups(static_cast<int32_t>(card), &offset),
                      static_cast<int32_t>(model.groups))
                << model.name;
            EXPECT_EQ(offset, model.groups ? model.groupOffset : 0) << model.name;
        }
        // Cards are numbered from 0, so count is the first number past the end. The null pointer
        // shows that the offset is optional.
        EXPECT_EQ(PortvxCardGroups(static_cast<int32_t>(count), nullptr), -1);
        EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_BAD_CARD);
    }
}

TEST_F(PortvxCommandTest, TheExampleWalksCard4AtItsOwnGroupOffsetAndRefusesAGroupItLacks) {
    bench_->setWrapPlug(kTestModeCard, 0, true);
    bench_.mark();
    Process walk(LIST_AND_WALK, {"4", "0"}, environmentFor(bench_.name(), {}));
    EXPECT_EQ(walk.wait(), 0) << walk.err;
    EXPECT_THAT(walk.out, StartsWith("backend: bench (bench " + bench_.name()));
    size_t follows = 0;
    // Each search resumes one character past the previous match. The walker is expected to report
    // eight lines that follow, one for each bit of a port.
    for (size_t at = walk.out.find("(follows)"); at != std::string::npos;
         at = walk.out.find("(follows)", at + 1))
        ++follows;
    EXPECT_EQ(follows, 8u) << walk.out;
    const auto writes = testsupport::writesTo(bench_.traceSinceMark(), kTestModeCard);
    ASSERT_FALSE(writes.empty());
    // The group starts at 0x20 and its control register is the fourth byte, hence 0x23. Being the
    // first write, it shows that the directions are set before any port is driven.
    EXPECT_EQ(writes.front().offset, 0x23u) << "the control register of group 0 at +0x20";

    Process lacking(LIST_AND_WALK, {"4", "1"}, environmentFor(bench_.name(), {}));
    EXPECT_EQ(lacking.wait(), 1);
    EXPECT_THAT(lacking.err, HasSubstr("card 4 has no group 1 (it has 1)"));
}

}  // namespace
