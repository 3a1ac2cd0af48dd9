// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx-bench record: a group's lines over time as a Value Change Dump, read back by a logic
// analyser's own tool (sigrok-cli).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "portvx.h"
#include "portvx/registers.h"
#include "testsupport/benchsupport.h"
#include "tool_run.h"

extern char** environ;

namespace {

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

// The (Port A, Port B) levels of each row sigrok-cli prints for the VCD file, one row per change.
std::vector<std::pair<int, int>> portsReadBack(const std::string& vcd) {
    const std::string csv =
        commandOutput("sigrok-cli -I vcd:compress=1 -i '" + vcd + "' -O csv:dedup=true 2>&1");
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
        rows.emplace_back(a, b);
    }
    EXPECT_FALSE(rows.empty()) << csv;
    return rows;
}

TEST(RecordCommand, AWalkingBitThroughTheWrapPlugReadsBackInALogicAnalysersTool) {
    ASSERT_EQ(system("command -v sigrok-cli >/dev/null"), 0) << "scripts/deps.sh installs it";
    testsupport::PrivateBench bench({kOneGroupCard});
    bench->setWrapPlug(0, 0, true);
    const std::string vcd =
        (std::filesystem::temp_directory_path() / ("walk-" + std::to_string(getpid()) + ".vcd"))
            .string();
    BackgroundTool recorder(
        {"--bench", bench.name(), "record", "0", "0", "--seconds", "600", "--vcd", vcd});
    ASSERT_NE(recorder.readLine().find("recording card 0 group 0"), std::string::npos);

    // A program's walking bit: Port A out, Port B in, one bit at a time on A.
    ASSERT_NE(RelOutPortB(0, PORTVX_8255_CONTROL, portvx_8255_control_byte(PORTVX_8255_B_IN)), 0);
    for (int bit = 0; bit < 8; ++bit)
        ASSERT_NE(RelOutPortB(0, PORTVX_8255_PORT_A, static_cast<uint8_t>(1u << bit)), 0);
    EXPECT_EQ(recorder.interrupt(), 0);

    std::vector<std::pair<int, int>> rows = portsReadBack(vcd);
    std::filesystem::remove(vcd);
    const auto first = std::find(rows.begin(), rows.end(), std::pair(1, 1));
    ASSERT_NE(first, rows.end());
    std::vector<std::pair<int, int>> walked(first, rows.end());
    const std::vector<std::pair<int, int>> expected = {{0x01, 0x01}, {0x02, 0x02}, {0x04, 0x04},
                                                       {0x08, 0x08}, {0x10, 0x10}, {0x20, 0x20},
                                                       {0x40, 0x40}, {0x80, 0x80}};
    EXPECT_EQ(walked, expected);
}

TEST(RecordCommand, RefusesWhatItCannotRecordAndLeavesNoFile) {
    testsupport::PrivateBench bench({kOneGroupCard});
    const std::string vcd = "/tmp/never-" + std::to_string(getpid()) + ".vcd";
    for (const char* arguments :
         {"record 0 1 --vcd ", "record 5 0 --vcd ", "record 0 0 --seconds 0 --vcd "}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = runTool(bench.name(), arguments + vcd);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_FALSE(run.err.empty());
        EXPECT_FALSE(std::filesystem::exists(vcd));
    }
}

}  // namespace
