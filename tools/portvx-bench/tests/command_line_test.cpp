// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool's command line as a user meets it: the JSON of status and catalogue against
// their text, usage errors that say where the usage is, --version, and the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "portvx.h"
#include "testsupport/testsupport.h"
#include "tool_run.h"

namespace {

using nlohmann::json;
using testsupport::PrivateBench;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The width comes from digits and pads with zeros, so hex(0xC78, 4) gives "0C78". It is a minimum
// only: a larger value prints all its digits, at most eight for 32 bits.
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The lab preset: 0 counter, 1 plain, 2 change-of-state, 3 watchdog, 4 plain.
class CommandLine : public ::testing::Test {
  protected:
    // The library calls of this process and the tool's own process meet in this bench. The tool
    // finds it by the name that run() passes, so a change made on one side can be checked on the
    // other.
    PrivateBench bench;
    ToolRun run(const std::string& arguments) { return runTool(bench.name(), arguments); }
};

// Every card, group, pending request, the preset and the backend of the JSON are the ones the
// text form shows.
TEST_F(CommandLine, StatusJsonSaysWhatTheTextSays) {
    ASSERT_EQ(run("wrap 1 2 on").exitCode, 0);
    // The request has to come from a second thread, because COSWaitForIRQ blocks until
    // AbortRequest(2) below ends it. Both status runs happen in between, so the text and the JSON
    // describe the same state.
    std::thread waiter([] {
        uint8_t inputs[8] = {};
        COSWaitForIRQ(2, 1, inputs);
    });
    // Without this wait, status could run before the thread has placed its request, and the
    // pending checks below would fail now and then.
    ASSERT_TRUE(bench->waitForPendingRequest(2, std::chrono::seconds(10)));
    const ToolRun text = run("status");
    const ToolRun jsonRun = run("status --json");
    // The request is ended and the thread joined before the exit codes are asserted. A failing
    // ASSERT returns from the test, and destroying a std::thread that is still joinable ends the
    // whole process.
    AbortRequest(2);
    waiter.join();
    ASSERT_EQ(text.exitCode, 0) << text.err;
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    const json status = json::parse(jsonRun.out);

    EXPECT_EQ(status["schema"], 1);
    EXPECT_TRUE(contains(text.out, "bench " + status["name"].get<std::string>() +
                                       ": kernel driver present, 5 cards\npreset: " +
                                       status["preset"].get<std::string>() + "\n"))
        << text.out;
    EXPECT_EQ(status["preset"], "lab");
    ASSERT_EQ(status["cards"].size(), 5u);
    size_t groupLines = 0;
    for (const json& card : status["cards"]) {
        const std::string number = std::to_string(card["number"].get<int>());
        SCOPED_TRACE("card " + number);
        EXPECT_TRUE(contains(text.out, "card " + number + ": " + hex(card["device_id"], 4) + " " +
                                           card["name"].get<std::string>() + ", base " +
                                           hex(card["base"], 3) + ", window " +
                                           hex(card["window"], 1) + ", " +
                                           card["kind"].get<std::string>()))
            << text.out;
        // The JSON groups carry no number that is used here: the place in the array is the group
        // number the text prints. Offset and control are compared as two hex digits.
        for (size_t g = 0; g < card["groups"].size(); ++g) {
            const json& group = card["groups"][g];
            EXPECT_TRUE(contains(text.out, "  group " + std::to_string(g) + " @+" +
                                               hex(group["offset"], 2) + ": control " +
                                               hex(group["control"], 2)));
            ++groupLines;
        }
        EXPECT_TRUE(
            contains(text.out, "  irq: pending " + card["irq"]["pending"].get<std::string>()));
    }
    // The loop above shows that the JSON's groups are in the text. Counting the group lines of the
    // text checks the other direction, so a group that only the text shows makes the counts
    // differ.
    std::istringstream lines(text.out);
    size_t textGroups = 0;
    size_t wrapPlugs = 0;
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match only at the start of the line, so this is a "starts
        // with" test. Its bool result adds 0 or 1.
        textGroups += line.rfind("  group ", 0) == 0;
        wrapPlugs += contains(line, "wrap plug");
    }
    EXPECT_EQ(groupLines, textGroups);
    // "wrap 1 2 on" at the start put in the one plug, so one line may mention it, and the JSON
    // must have it at card 1, group 2.
    EXPECT_EQ(wrapPlugs, 1u);
    EXPECT_TRUE(status["cards"][1]["groups"][2]["wrap_plug"].get<bool>());
    // The pending requests are an object keyed by the card number as text. Comparing the whole
    // object also rules out a request on another card.
    EXPECT_EQ(status["pending"], json({{"2", "cos"}}));
    EXPECT_TRUE(contains(
        text.out, "irq: pending cos (pid " +
                      std::to_string(status["cards"][2]["irq"]["owner_pid"].get<int>()) + ")"));
    EXPECT_TRUE(
        contains(text.out, "backend: " + status["backend"]["backend"].get<std::string>() + " ("))
        << text.out;
    EXPECT_TRUE(status["cards"][3]["watchdog"].is_object());
    EXPECT_EQ(status["cards"][0]["counter"]["lines"].size(), 24u);
    // The key has to be present with the value null, not left out: these are const json values,
    // and operator[] on a const object requires that the key exists.
    EXPECT_TRUE(status["cards"][1]["counter"].is_null());
}

TEST_F(CommandLine, CatalogueJsonListsTheModelsOfTheTable) {
    const ToolRun table = run("catalogue");
    const ToolRun jsonRun = run("catalogue --json");
    ASSERT_EQ(jsonRun.exitCode, 0) << jsonRun.err;
    const json models = json::parse(jsonRun.out)["models"];
    ASSERT_FALSE(models.empty());
    // The text table has two lines more than there are models, so ten models would give twelve
    // line ends. A model that is in only one of the two forms breaks the sum.
    EXPECT_EQ(models.size() + 2,
              static_cast<size_t>(std::count(table.out.begin(), table.out.end(), '\n')));
    for (const json& model : models) {
        // The bars on both sides make the cells match as a whole and in this order: a name that is
        // only the beginning of a longer one in the table is not enough.
        EXPECT_TRUE(contains(table.out, "| " + hex(model["device_id"], 4) + " | " +
                                            model["name"].get<std::string>() + " | " +
                                            model["kind"].get<std::string>() + " | "))
            << model;
    }
}

// A usage error is one line that names what is wrong and ends with where the usage is.
TEST_F(CommandLine, AUsageErrorSaysWhatIsWrongAndWhereTheUsageIs) {
    // The message is searched for as a part of standard error. The rows that start with
    // "portvx-bench:" pin the full wording, while the last three pin only the end or the argument
    // that is named.
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"", "portvx-bench: a subcommand is required; run 'portvx-bench --help' for usage"},
        {"foo", "portvx-bench: unknown subcommand 'foo'; run 'portvx-bench --help' for usage"},
        {"wrap 0 on",
         "portvx-bench: wrap CARD GROUP STATE: STATE is missing; run 'portvx-bench wrap --help' "
         "for usage"},
        {"pins 1 0",
         "portvx-bench: pins CARD GROUP PORT VALUE: PORT is missing; run 'portvx-bench pins "
         "--help' for usage"},
        {"wrap 1 0 maybe", "; run 'portvx-bench wrap --help' for usage"},
        {"status --frobnicate", "; run 'portvx-bench status --help' for usage"},
        {"irq 0 --count 0", "--count '0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_TRUE(contains(refused.err, c.message)) << refused.err;
        // The character class lets a subcommand stand between the tool's name and --help, or
        // nothing at all, so both 'portvx-bench --help' and 'portvx-bench wrap --help' match. The
        // newline before $ ties the hint to the end of the output.
        EXPECT_TRUE(std::regex_search(refused.err, std::regex("; run 'portvx-bench[a-z -]*--help' "
                                                              "for usage\n$")))
            << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    // Not a usage error: the bench is just not there.
    const ToolRun missing = runTool("no-such-bench-" + std::to_string(getpid()), "remove");
    // The exit code is 2 here as well, so a caller can tell this case from a usage error only by
    // the message, which must not send the user to --help.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_FALSE(contains(missing.err, "--help")) << missing.err;
}

TEST_F(CommandLine, VersionIsTheProjectsVersion) {
    const ToolRun version = run("--version");
    EXPECT_EQ(version.exitCode, 0);
    // The literals around PORTVX_VERSION are joined at compile time. The expected text follows the
    // macro, so a new version number needs no change here.
    EXPECT_EQ(version.out, "portvx-bench " PORTVX_VERSION "\n");
}

// Raising three interrupts at two a second lasts a second: a terminal sees the count, a pipe
// sees nothing but the result.
TEST_F(CommandLine, ALongRunShowsItsProgressOnATerminalOnly) {
    // Nothing waits for an interrupt on card 1, so all three must be counted as undelivered.
    const ToolRun piped = run("irq 1 --count 3 --rate 2");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.err.empty()) << piped.err;
    EXPECT_EQ(piped.out, "card 1: raised 3 interrupts, 0 delivered, 3 undelivered\n");

    // script(1) gives the tool a terminal for standard output and standard error.
    const std::string command = std::string("script -qec \"") + PORTVX_BENCH_TOOL + " --bench " +
                                bench.name() + " irq 1 --count 3 --rate 2\" /dev/null";
    // The -e option makes script return the exit code of the command it ran, so exitCode below is
    // still the tool's. What the tool writes to the terminal, progress included, arrives in out.
    const ToolRun onTerminal = runTool(bench.name(), "", 0, command);
    ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
    EXPECT_TRUE(contains(onTerminal.out, "card 1: 2 of 3 interrupts raised")) << onTerminal.out;
    // The carriage return goes back to the start of the line and ESC [K erases to its end. Without
    // the erase, the tail of a longer progress line would stay behind the result.
    EXPECT_TRUE(contains(onTerminal.out, "\r\033[Kcard 1: raised 3 interrupts")) << onTerminal.out;
}

}  // namespace
