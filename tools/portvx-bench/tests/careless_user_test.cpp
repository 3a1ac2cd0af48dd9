// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool against a careless or hostile user and a hostile machine: refused exports keep
// the user's file, full devices, names that would drive the terminal, a racing creator, a reset
// killed half way, a bench that has no room, and I/O space that runs out.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "portvx/registers.h"
#include "testsupport/segment_layout.h"
#include "testsupport/testsupport.h"
#include "tool_run.h"

// Runs the tool as a child process in awkward conditions and checks what it leaves behind as much
// as what it says. The fixture pairs a private bench with a temporary folder holding one known
// file, and the export tests compare both that file's text and the folder's listing afterwards.
// Plain cases go through runTool and compound shell commands through runShell. Tests that must
// signal the tool spawn it directly, with this environment or a copy of it, so that the process ID
// they hold is the tool's own.
extern char** environ;

namespace {

using portvx::bench::Bench;
using portvx::bench::Preset;
using testsupport::PrivateBench;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The names in a folder, to see that nothing was left behind in it.
std::vector<std::string> namesIn(const std::string& folder) {
    // A folder that cannot be opened gives an empty list. The names are sorted because readdir
    // promises no order and the tests compare whole lists.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A shell command; its standard output and error together in `out`.
ToolRun runShell(const std::string& command) {
    ToolRun run{-1, "", ""};
    // The braces group the command, so 2>&1 covers each part of a list such as "a; b" and not just
    // the last one.
    FILE* pipe = popen(("{ " + command + "; } 2>&1").c_str(), "r");
    char chunk[512];
    while (pipe && fgets(chunk, sizeof chunk, pipe))
        run.out += chunk;
    // If popen fails, status is -1, which WIFEXITED does not take for a normal exit, so exitCode
    // is -1, as it is when a signal ends the shell.
    const int status = pipe ? pclose(pipe) : -1;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class CarelessUser : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/portvx-bench-careless-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        keep = folder + "/keep.csv";
        {
            // The inner block closes the file, which flushes it, before it is read back.
            std::ofstream file(keep);
            for (int i = 1; i <= 1000; ++i)
                file << i << "\n";
        }
        kept = readFile(keep);
        // The numbers 1 to 1000, each with a line break, take 9*2 + 90*3 + 900*4 + 5 = 3893 bytes.
        // A short write would otherwise make the later comparisons start from a wrong text.
        ASSERT_EQ(kept.size(), 3893u);
    }
    // rmdir takes only an empty folder, so whatever a test left in it is unlinked first.
    void TearDown() override {
        for (const std::string& name : namesIn(folder))
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }
    ToolRun run(const std::string& arguments) { return runTool(bench.name(), arguments); }
    // The start of a shell command line for runShell; an empty name means the fixture's own bench.
    std::string tool(const std::string& benchName = "") const {
        return std::string(PORTVX_BENCH_TOOL) + " --bench " +
               (benchName.empty() ? bench.name() : benchName);
    }

    PrivateBench bench;
    std::string folder, keep, kept;
};

TEST_F(CarelessUser, ARefusedExportLeavesTheUsersFileAsItWas) {
    // Gives the trace a record, so there is something to export if a bad option is let through.
    RelOutPortB(1, 3, 0x80);
    // The bench has cards 0 to 4, so --card 5 is the first number past the end.
    const std::string cases[][2] = {
        {"trace --csv " + keep + " --last abc", "--last 'abc'"},
        {"trace --csv " + keep + " --card x", "--card 'x'"},
        {"trace --csv " + keep + " --card 7", "--card '7': the bench has 5 cards"},
        {"trace --csv ''", "--csv ''"},
        {"trace --card 5", "--card '5'"},
    };
    for (const auto& [arguments, named] : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun refused = run(arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(contains(refused.err, named)) << refused.err;
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        // Compared as a bool, so a failure prints this short message and not both texts in full.
        EXPECT_TRUE(readFile(keep) == kept) << "the file was changed";
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep.csv"});
    }
}

TEST_F(CarelessUser, AnExportThatCannotBeCompletedLeavesTheUsersFileAsItWas) {
    // Two hundred calls give the export enough rows to run past the size limit set below.
    for (int i = 0; i < 200; ++i)
        RelInPortB(1, 0);
    // A file size limit (of two blocks) lets the export fail part way, as a full disk does.
    const ToolRun failed =
        runShell("trap '' XFSZ; ulimit -f 2; " + tool() + " trace --last 200 --csv " + keep);
    // An ignored signal stays ignored in the programs a shell starts. With XFSZ ignored, the write
    // past the limit fails with an error the tool can report; by default the signal would kill it
    // before it could clean up.
    EXPECT_EQ(failed.exitCode, 1) << failed.out;
    EXPECT_TRUE(contains(failed.out, "left as it was")) << failed.out;
    EXPECT_TRUE(readFile(keep) == kept) << "the file was changed";
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep.csv"});

    // Complete, the export takes the file's place.
    ASSERT_EQ(run("trace --last 2 --csv " + keep).exitCode, 0);
    EXPECT_TRUE(contains(readFile(keep), "sequence,time,process")) << readFile(keep);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep.csv"});
}

// Followed into a file, the export ends complete when the user interrupts it.
TEST_F(CarelessUser, AFollowedExportEndsCompleteOnAnInterrupt) {
    RelOutPortB(1, 3, 0x80);
    // argv takes pointers to writable characters, so the arguments are named strings that live
    // until the child has been started.
    std::string tool = PORTVX_BENCH_TOOL, benchOption = "--bench=" + bench.name(), trace = "trace",
                follow = "--follow", csv = "--csv=" + keep;
    char* argv[] = {tool.data(),   benchOption.data(), trace.data(),
                    follow.data(), csv.data(),         nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv, environ), 0);
    // The export runs once its temporary file is there.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two names are keep.csv and the temporary file. The wait is bounded, and the check after it
    // fails if the second name has not appeared.
    while (namesIn(folder).size() < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(namesIn(folder).size(), 2u);
    EXPECT_TRUE(readFile(keep) == kept) << "the file was replaced before the export was complete";
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit shows that the tool handled SIGTERM and ended by itself; the default action
    // would have cut the export short.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The row carries the arguments of the call made at the start: card 1, port 0x3, value 0x80.
    EXPECT_TRUE(contains(readFile(keep), ",RelOutPortB,1,0x3,0x80,0x1\n")) << readFile(keep);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep.csv"});
}

TEST_F(CarelessUser, OutputToAFullDeviceIsAnError) {
    RelInPortB(1, 0);
    for (const char* arguments : {"status", "trace", "trace --csv -", "catalogue"}) {
        SCOPED_TRACE(arguments);
        const ToolRun full = run(std::string(arguments) + " >/dev/full");
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_TRUE(contains(full.err, "cannot write")) << full.err;
    }
    // Named as the file to write, a device is refused (before anything is written to it).
    const ToolRun device = run("trace --csv /dev/full");
    EXPECT_EQ(device.exitCode, 2);
    EXPECT_TRUE(contains(device.err, "it is a device, not a file")) << device.err;
}

TEST_F(CarelessUser, CardNamesCannotDriveTheTerminal) {
    const ToolRun added =
        run("add-card 0C50 --name \"$(printf 'ev\\033[2Jil\\033]0;x\\a\\nfake')\"");
    // The shell's printf puts real control bytes into the name: a clear-screen sequence, one that
    // sets the window title, a bell and a line break.
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const ToolRun status = run("status");
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_TRUE(contains(status.out, "card 5: 0C50 ev\\x1B[2Jil\\x1B]0;x\\x07\\nfake, base"))
        << status.out;
    EXPECT_FALSE(contains(status.out, "\033")) << status.out;
    EXPECT_FALSE(contains(status.out, "\a")) << status.out;
    // A raw line break would let the rest of the name pass for a status line of its own.
    EXPECT_FALSE(contains(status.out, "\nfake")) << status.out;
}

// Whatever wins the race, create says what happened: "created" only when its preset was
// applied, else "exists already" and the preset the bench has, with exit code 3.
TEST_F(CarelessUser, CreateRacingAProgramsFirstUseSaysWhichHappened) {
    const std::string name = bench.name() + "-race";
    int created = 0, lost = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Each round must start without the bench, or create would find the one from the round
        // before and there would be no race.
        Bench::remove(name);
        const ToolRun race = runShell(tool(name) + " status >/dev/null 2>&1 & " + tool(name) +
                                      " create --preset rack; code=$?; wait; exit $code");
        // The wait in the command has let the background status finish, so the bench is settled
        // when its cards are counted. The exit code of create is saved before that wait, which
        // would replace it.
        const size_t cards = Bench::open(name, false).cards().size();
        if (race.exitCode == 0) {
            ++created;
            EXPECT_EQ(race.out, "created bench " + name + " (rack)\n");
            EXPECT_EQ(cards, 16u);
        } else {
            ++lost;
            // There are two ways to lose: the bench appears while create is at work (3, with
            // "another process" in the message), or it is there already (2).
            EXPECT_EQ(race.exitCode, contains(race.out, "another process") ? 3 : 2) << race.out;
            EXPECT_TRUE(contains(race.out, "exists already (lab")) << race.out;
            EXPECT_EQ(cards, 5u);
        }
    }
    Bench::remove(name);
    // Who wins depends on scheduling, so the counts go into the test report and are not checked.
    RecordProperty("created", created);
    RecordProperty("lost", lost);
}

TEST_F(CarelessUser, CreateOnAnExistingBenchNamesItsPreset) {
    ASSERT_EQ(run("reset --preset no-driver").exitCode, 0);
    const ToolRun refused = run("create --preset rack");
    EXPECT_EQ(refused.exitCode, 2);
    // The message names the preset the bench has, not the rack that was asked for.
    EXPECT_TRUE(contains(refused.err, "exists already (no-driver")) << refused.err;
}

// The tool resetting the bench to `preset` is stopped inside the preset, after it has placed
// `stopAfterCards` cards, and killed there.
void killResetInPreset(const PrivateBench& bench, const char* preset, int stopAfterCards) {
    const std::string stopAt = "PORTVX_TEST_STOP_IN_PRESET=" + std::to_string(stopAfterCards);
    std::vector<std::string> environment{stopAt};
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string tool = PORTVX_BENCH_TOOL, benchOption = "--bench=" + bench.name(), reset = "reset",
                presetOption = std::string("--preset=") + preset;
    char* argv[] = {tool.data(), benchOption.data(), reset.data(), presetOption.data(), nullptr};
    // A process group of its own: in an orphaned group (the shell of a job went away) the kernel
    // would send the stopped tool SIGHUP and SIGCONT whenever another member ends.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, tool.c_str(), nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the reset ran to its end without stopping";
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

// One row of the table: the bench's preset before the reset, the preset being applied, the cards
// placed before the kill and the cards expected afterwards.
struct KilledReset {
    Preset before;
    const char* preset;
    int stopAfterCards;
    size_t cardsAfter;
};

class KilledInReset : public CarelessUser, public ::testing::WithParamInterface<KilledReset> {};

TEST_P(KilledInReset, LeavesTheNewBenchComplete) {
    const KilledReset& c = GetParam();
    bench->reset(c.before);
    // A failed ASSERT in the helper only returns from the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(killResetInPreset(bench, c.preset, c.stopAfterCards));

    // The first look at the bench after the kill. A half-done preset would show here as the wrong
    // number of cards.
    const auto cards = bench->cards();
    EXPECT_EQ(cards.size(), c.cardsAfter);
    EXPECT_EQ(GetNumCards(), static_cast<int32_t>(c.cardsAfter));
    const ToolRun shown = run("status");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, std::to_string(c.cardsAfter) + " cards")) << shown.out;
    const ToolRun created = run("create");
    EXPECT_TRUE(contains(created.err, std::string("exists already (") + c.preset)) << created.err;
}

// The rack is cut before its first card, after the first and before the last. The other rows
// shrink the bench, where cards of the old rack could be left over: 16 to 5, and 16 to none.
INSTANTIATE_TEST_SUITE_P(Table, KilledInReset,
                         ::testing::Values(KilledReset{Preset::Lab, "rack", 0, 16},
                                           KilledReset{Preset::Lab, "rack", 1, 16},
                                           KilledReset{Preset::Lab, "rack", 15, 16},
                                           KilledReset{Preset::Rack, "lab", 3, 5},
                                           KilledReset{Preset::Rack, "empty", 0, 0}),
                         [](const ::testing::TestParamInfo<KilledReset>& info) {
                             // gtest wants unique names of letters, digits and underscores; "rack"
                             // with 15 becomes RackStoppedAfter15Cards.
                             std::string preset = info.param.preset;
                             preset[0] = static_cast<char>(std::toupper(preset[0]));
                             return preset + "StoppedAfter" +
                                    std::to_string(info.param.stopAfterCards) + "Cards";
                         });

// The first call after the kill is a register read of the last rack card, which the killed
// reset had not placed: the read's lock completes the preset before the card is looked at.
TEST_F(CarelessUser, ARegisterReadAfterAKilledResetFindsTheNewBenchComplete) {
    ASSERT_NO_FATAL_FAILURE(killResetInPreset(bench, "rack", 1));
    EXPECT_EQ(RelInPortB(15, 3), PORTVX_8255_ALL_INPUTS);
    EXPECT_EQ(PortvxGetLastError(), PORTVX_ERROR_SUCCESS);
    EXPECT_EQ(bench->cards().size(), 16u);
}

// As root (CI): a /dev/shm of 256 KiB in a mount namespace of the tool's own.
TEST_F(CarelessUser, ABenchWithoutRoomInDevShmIsRefused) {
    // The second check tries a mount namespace for real, since root in a container may be denied
    // one.
    if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    const ToolRun roomless =
        runShell("unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs /dev/shm && " +
                 tool("roomless") + " create'");
    // Rounded up to whole KiB: 262145 bytes would give 257.
    const size_t kib = (sizeof(portvx::detail::Segment) + 1023) / 1024;
    EXPECT_EQ(roomless.exitCode, 2);
    EXPECT_TRUE(contains(
        roomless.out, "/dev/shm has no room for the bench: " + std::to_string(kib) + " KiB needed"))
        << roomless.out;
}

TEST_F(CarelessUser, AutomaticBasesNeverPassTheIoSpace) {
    bench->reset(Preset::Empty);
    bool refused = false;
    // Eight groups of four ports from 1FE0 end at 1FFF, so each card needs 2000 hex ports. The 64
    // KiB of I/O space hold at most eight such cards, so the bases run out well before the 16
    // places do.
    for (int i = 0; i < 16 && !refused; ++i) {
        const ToolRun added = run("add-card 0C78 --groups 8 --group-offset 1FE0");
        if (added.exitCode != 0) {
            refused = true;
            EXPECT_EQ(added.exitCode, 2);
            EXPECT_TRUE(contains(added.err, "no free I/O base")) << added.err;
        }
    }
    EXPECT_TRUE(refused);
    // Widened to 64 bits so the sum cannot wrap; a window may end exactly at 0x10000.
    for (const auto& card : bench->cards())
        EXPECT_LE(uint64_t{card.base} + card.window, 0x10000u) << card.index;
    // A base given by hand is checked as well: F000 + 2000 = 11000, past FFFF.
    const ToolRun high = run("add-card 0C78 --base F000 --groups 8 --group-offset 1FE0");
    EXPECT_EQ(high.exitCode, 2);
    EXPECT_TRUE(contains(high.err, "passes 0xFFFF")) << high.err;
}

TEST_F(CarelessUser, StatusRefusesADamagedCounterGeneratorInsteadOfDividingByIt) {
    portvx::detail::PulseGenerator& g =
        testsupport::segmentOf(bench).cards[0].model.counter.generators[2];
    g.running = 1;
    // Each half is 2^31, so the whole period is 2^32, which is 0 in 32-bit arithmetic. The values
    // are written straight into the shared segment, past the checks of the normal calls.
    g.activeTicks = 0x80000000;
    g.inactiveTicks = 0x80000000;
    const ToolRun status = run("status");
    EXPECT_EQ(status.exitCode, 2);
    EXPECT_TRUE(contains(status.err, "line 2 pulse generator")) << status.err;
}

}  // namespace
