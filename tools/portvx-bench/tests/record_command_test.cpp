// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx-bench record: a group's lines over time as a Value Change Dump or a sigrok session,
// from the start or from a trigger, read back by a logic analyser's own tool (sigrok-cli).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "portvx/registers.h"
#include "testsupport/benchsupport.h"
#include "tool_run.h"

// Records a port group with the tool in the background while the test drives the card, then has
// sigrok-cli decode the file, so the format is judged by a separate program. The order matters:
// start the recorder, wait for its first line, write the ports, interrupt it, and only then read
// the file. BackgroundTool owns the child process and the pipe from its standard output, and
// portsReadBack turns the decoded rows into port levels.
extern char** environ;

namespace {

// This card has group 0 alone, so asking for group 1 is one of the refusals below.
constexpr uint32_t kOneGroupCard = 0x0C50;

// The bench tool started in the background, its standard output read line by line.
class BackgroundTool {
  public:
    explicit BackgroundTool(const std::vector<std::string>& arguments) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv{const_cast<char*>(PORTVX_BENCH_TOOL)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, PORTVX_BENCH_TOOL, &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = fdopen(out[0], "r");
    }
    ~BackgroundTool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
    }
    std::string readLine() {
        std::array<char, 512> line{};
        return fgets(line.data(), line.size(), out_) ? std::string(line.data()) : std::string();
    }
    // Interrupts the tool as Ctrl-C does and returns its exit code.
    int interrupt() {
        kill(pid_, SIGINT);
        return wait();
    }
    // Waits for the tool to end by itself and returns its exit code.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 512> chunk{};
    while (pipe && fgets(chunk.data(), chunk.size(), pipe))
        text += chunk.data();
    if (pipe)
        pclose(pipe);
    return text;
}

// The (Port A, Port B) levels of each row sigrok-cli prints for the file, one row per change,
// read with sigrok-cli's default options (which sample the file at its own unit: one row per
// sample, the repeats dropped here).
std::vector<std::pair<int, int>> portsReadBack(const std::string& file) {
    const std::string csv = commandOutput("sigrok-cli -i '" + file + "' -O csv:dedup=true 2>&1");
    std::vector<std::pair<int, int>> rows;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ';' || line.find(',') == std::string::npos ||
            !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        std::vector<int> bits;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            bits.push_back(std::stoi(field));
        EXPECT_EQ(bits.size(), 24u) << line;
        if (bits.size() != 24)
            continue;
        int a = 0, b = 0;
        for (int bit = 0; bit < 8; ++bit) {
            a |= bits[bit] << bit;
            b |= bits[8 + bit] << bit;
        }
        if (rows.empty() || rows.back() != std::pair(a, b))
            rows.emplace_back(a, b);  // a sample per unit: a row per change
    }
    EXPECT_FALSE(rows.empty()) << csv;
    return rows;
}

std::string tempFile(const std::string& stem, const std::string& extension) {
    return (std::filesystem::temp_directory_path() /
            (stem + "-" + std::to_string(getpid()) + extension))
        .string();
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a VCD of ours says: each moment (in ns from the start) with Port A's and B's levels.
struct Moment {
    uint64_t ns;
    int a, b;
};
std::vector<Moment> vcdMoments(const std::string& vcd) {
    std::istringstream lines(vcd);
    std::string line;
    uint64_t unit = 0;
    std::vector<Moment> moments;
    int a = 0, b = 0;
    uint64_t at = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("$timescale ", 0) == 0) {
            std::istringstream words(line.substr(11));
            std::string name;
            words >> unit >> name;
            for (const char* step : {"ns", "us", "ms", "s"}) {
                if (name == step)
                    break;
                unit *= 1000;
            }
        } else if (!line.empty() && line[0] == '#') {
            if (!moments.empty() || at != 0)
                moments.push_back({at, a, b});
            at = std::stoull(line.substr(1)) * unit;
        } else if (line.size() == 2 && (line[0] == '0' || line[0] == '1')) {
            const int id = line[1] - '!';
            int& port = id < 8 ? a : b;
            if (id < 16)
                port = line[0] == '1' ? port | (1 << (id % 8)) : port & ~(1 << (id % 8));
        }
    }
    EXPECT_NE(unit, 0u) << vcd;
    return moments;
}

// A program's walking bit: Port A out, Port B in (behind the wrap plug, B follows A), one bit a
// millisecond, so that the recording's unit stays a sampling a viewer takes quickly.
void walkPortA(int card) {
    ASSERT_NE(RelOutPortB(card, PORTVX_8255_CONTROL, portvx_8255_control_byte(PORTVX_8255_B_IN)),
              0);
    for (int bit = 0; bit < 8; ++bit) {
        ASSERT_NE(RelOutPortB(card, PORTVX_8255_PORT_A, static_cast<uint8_t>(1u << bit)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // pacing, not a wait
    }
}

const std::vector<std::pair<int, int>> kWalked = {{0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04},
                                                  {0x08, 0x08}, {0x10, 0x10}, {0x20, 0x20},
                                                  {0x40, 0x40}, {0x80, 0x80}};

std::vector<std::pair<int, int>> fromFirstStep(const std::vector<std::pair<int, int>>& rows) {
    return {std::find(rows.begin(), rows.end(), std::pair(1, 1)), rows.end()};
}

TEST(RecordCommand, AWalkingBitReadsBackTheSameFromTheVcdAndTheSessionFile) {
    ASSERT_EQ(system("command -v sigrok-cli >/dev/null"), 0) << "scripts/deps.sh installs it";
    testsupport::PrivateBench bench({kOneGroupCard});
    bench->setWrapPlug(0, 0, true);
    const std::string vcd = tempFile("walk", ".vcd"), session = tempFile("walk", ".sr");
    BackgroundTool toVcd(
        {"--bench", bench.name(), "record", "0", "0", "--seconds", "600", "--output", vcd});
    BackgroundTool toSession(
        {"--bench", bench.name(), "record", "0", "0", "--seconds", "600", "--output", session});
    ASSERT_NE(toVcd.readLine().find("recording card 0 group 0"), std::string::npos);
    ASSERT_NE(toSession.readLine().find("recording card 0 group 0"), std::string::npos);
    walkPortA(0);
    EXPECT_EQ(toVcd.interrupt(), 0);
    EXPECT_EQ(toSession.interrupt(), 0);

    EXPECT_EQ(fileText(session).substr(0, 2), "PK");  // a zip, as sigrok's own session files
    EXPECT_EQ(fromFirstStep(portsReadBack(vcd)), kWalked);
    EXPECT_EQ(fromFirstStep(portsReadBack(session)), kWalked);
    std::filesystem::remove(vcd);
    std::filesystem::remove(session);
}

TEST(RecordCommand, ATriggerStartsTheFileItsPreTriggerSpanBeforeIt) {
    struct Case {
        const char* trigger;
        int portA;  // at the trigger
    };
    const Case cases[] = {{"A7=rise", 0x80}, {"A=40", 0x40}, {"A5=1,B6=0", 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        testsupport::PrivateBench bench({kOneGroupCard});
        bench->setWrapPlug(0, 0, true);
        const std::string vcd = tempFile("trigger", ".vcd");
        BackgroundTool recorder({"--bench", bench.name(), "record", "0", "0", "--trigger",
                                 c.trigger, "--pre", "0.002", "--seconds", "0.05", "--output",
                                 vcd});
        ASSERT_NE(recorder.readLine().find("waiting up to 0.05 s for"), std::string::npos);
        walkPortA(0);
        EXPECT_EQ(recorder.wait(), 0);
        const std::vector<Moment> moments = vcdMoments(fileText(vcd));
        std::filesystem::remove(vcd);
        // The trigger 2 ms into the file, exactly; the steps before it there too.
        const auto trigger = std::find_if(moments.begin(), moments.end(),
                                          [](const Moment& m) { return m.ns == 2'000'000; });
        ASSERT_NE(trigger, moments.end());
        EXPECT_EQ(trigger->a, c.portA);
        EXPECT_EQ(trigger->b, c.portA);
        ASSERT_NE(trigger, moments.begin());
        EXPECT_EQ(std::prev(trigger)->a, c.portA >> 1);
        EXPECT_LE(moments.back().ns, 2'000'000u + 60'000'000u);
    }
}

TEST(RecordCommand, ATriggerThatNeverComesEndsAtItsTimeAndWritesNothing) {
    testsupport::PrivateBench bench({kOneGroupCard});
    const std::string vcd = tempFile("never", ".vcd");
    const ToolRun run =
        runTool(bench.name(), "record 0 0 --trigger C7=rise --seconds 0.1 --output " + vcd);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("the trigger 'C7=rise' did not come in 0.1 s: nothing was written"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(vcd));
}

TEST(RecordCommand, AFloodOnAnotherCardLeavesTheRecordingComplete) {
    testsupport::PrivateBench bench({kOneGroupCard, kOneGroupCard});
    bench->setWrapPlug(0, 0, true);
    const std::string vcd = tempFile("flooded", ".vcd");
    BackgroundTool recorder(
        {"--bench", bench.name(), "record", "0", "0", "--seconds", "600", "--output", vcd});
    ASSERT_NE(recorder.readLine().find("recording card 0 group 0"), std::string::npos);
    // Many times the history's length on card 1, then the walk on card 0.
    ASSERT_NE(RelOutPortB(1, PORTVX_8255_CONTROL, portvx_8255_control_byte(0)), 0);
    for (int n = 0; n < 100'000; ++n)
        RelOutPortB(1, PORTVX_8255_PORT_A, static_cast<uint8_t>(n));
    walkPortA(0);
    EXPECT_EQ(recorder.interrupt(), 0);
    std::vector<Moment> moments = vcdMoments(fileText(vcd));
    std::filesystem::remove(vcd);
    std::vector<std::pair<int, int>> walked;
    for (const Moment& m : moments)
        walked.emplace_back(m.a, m.b);
    EXPECT_EQ(fromFirstStep(walked), kWalked);
}

TEST(RecordCommand, RefusesWhatItCannotRecordAndLeavesNoFile) {
    testsupport::PrivateBench bench({kOneGroupCard});
    const std::string vcd = "/tmp/never-" + std::to_string(getpid()) + ".vcd";
    for (const char* arguments :
         {"record 0 1 --vcd ", "record 5 0 --vcd ", "record 0 0 --seconds 0 --vcd ",
          "record 0 0 --trigger A9=rise --output ", "record 0 0 --pre 1 --output ",
          "record 0 0 --seconds 1x --output ", "record 0 0 --vcd a.vcd --output "}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = runTool(bench.name(), arguments + vcd);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_FALSE(run.err.empty());
        EXPECT_FALSE(std::filesystem::exists(vcd));
    }
}

}  // namespace
