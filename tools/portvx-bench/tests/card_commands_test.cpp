// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool's card catalogue, add-card options and the rack preset, run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "portvx.h"
#include "testsupport/testsupport.h"
#include "tool_run.h"

namespace {

using testsupport::PrivateBench;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every test gets a new fixture object, and with it a bench holding a single 0C78 as card 0; the
// first card a test adds is therefore card 1. The tool is run against this bench by name, while
// driver calls and bench-> look at it from the test's own process.
class CardCommands : public ::testing::Test {
  protected:
    PrivateBench bench{std::vector<uint32_t>{0x0C78}};
    ToolRun run(const std::string& arguments) { return runTool(bench.name(), arguments); }
};

TEST_F(CardCommands, AddCardOptionsShowInStatusAndReachTheDriver) {
    const ToolRun added =
        run("add-card 0C50 --name '' --groups 3 --group-offset 0x40 --query-error 31");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "added card 1\n");
    const ToolRun status = run("status");
    EXPECT_TRUE(contains(status.out, "card 1: 0C50 \"\", base ")) << status.out;
    EXPECT_TRUE(contains(status.out, "QueryCardInfo fails with 31 (0x1F, PORTVX_ERROR_UNKNOWN)"))
        << status.out;
    // The last of three groups: they lie four bytes apart from offset 0x40, so group 2 is at 0x40
    // + 2 * 4 = 0x48.
    EXPECT_TRUE(contains(status.out, "group 2 @+48: control 9B")) << status.out;
    // The error given on the command line has to come back through the driver: the call returns 0
    // and the last error is the same 31.
    EXPECT_EQ(QueryCardInfo(1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(PortvxGetLastError(), 31u);

    ASSERT_EQ(run("add-card 6CB0 --name 'Bench card'").exitCode, 0);
    EXPECT_TRUE(contains(run("status").out,
                         "card 2: 6CB0 Bench card, base C200, window 40, 8255, TST mode forced"))
        << run("status").out;
    // No --group-offset was given this time, so the 0x20 is the default for this card.
    EXPECT_EQ(bench->cards()[2].groups[0].offset, 0x20u);
}

TEST_F(CardCommands, RackPresetFillsTheBench) {
    ASSERT_EQ(run("reset --preset rack").exitCode, 0);
    EXPECT_EQ(GetNumCards(), 16);
    size_t groups = 0;
    // The total is over all 16 cards, which need not have equally many groups.
    for (const auto& card : bench->cards())
        groups += card.groups.size();
    EXPECT_EQ(groups, 80u);
    // The rack preset leaves no place free, so a seventeenth card is refused.
    const ToolRun full = run("add-card 0C50");
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_TRUE(contains(full.err, "full")) << full.err;
}

// A command line that must fail, and a piece of text its error message must contain.
struct Refused {
    const char* arguments;
    const char* named;
};

TEST_F(CardCommands, AddCardRefusalsNameTheArgumentAndAddNothing) {
    // Several cases sit just past a limit. Two groups from 1FFC would end at 0x1FFC + 8 = 0x2004,
    // past 0x2000; 4294967296 is 2^32, one more than 32 bits hold; the name has 64 characters
    // where 63 are allowed.
    const Refused cases[] = {
        {"add-card 0C50 --groups 9", "--groups '9'"},
        {"add-card 0C50 --groups -1", "--groups"},
        {"add-card 0C50 --groups two", "--groups 'two'"},
        {"add-card 0C50 --group-offset 2000", "--group-offset '2000'"},
        {"add-card 0C50 --group-offset 1FFC --groups 2", "do not fit"},
        {"add-card 0C50 --query-error x", "--query-error 'x'"},
        {"add-card 0C50 --query-error 4294967296", "--query-error '4294967296'"},
        {"add-card 0C50 --name 0123456789012345678901234567890123456789012345678901234567890123",
         "longer than 63"},
    };
    // Taken before the loop, so that the check at the end shows that no refused command added to
    // the trace either.
    const uint64_t traceEnd = bench->traceEnd();
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun refused = run(c.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_TRUE(contains(refused.err, c.named)) << refused.err;
        // Exactly one newline: the refusal is a single line, with no usage text after it.
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    // All cases share one bench, so a card added by mistake shows up here, without telling which
    // case added it.
    EXPECT_EQ(bench->cards().size(), 1u);
    EXPECT_EQ(bench->traceEnd(), traceEnd);
}

// docs/CARDS.md shows the catalogue between two markers; it must be what the tool prints.
TEST(Catalogue, ArchitectureDocumentShowsTheCatalogueOfTheCode) {
    std::ifstream doc(std::string(PORTVX_SOURCE_DIR) + "/docs/CARDS.md");
    ASSERT_TRUE(doc) << "docs/CARDS.md not found";
    std::stringstream text;
    text << doc.rdbuf();
    const std::string all = text.str();
    // This marker includes its newline and the end marker does not, so the text between them
    // starts on a fresh line and keeps its last newline, as the tool's output does.
    const std::string begin = "<!-- catalogue: portvx-bench catalogue -->\n";
    const std::string end = "<!-- end of catalogue -->";
    const size_t from = all.find(begin);
    const size_t to = all.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The length leaves out the 43 characters of the first marker: with from = 100 and to = 500,
    // the text starts at 143 and is 357 long. Both positions must have been found before this
    // arithmetic.
    const std::string inDoc = all.substr(from + begin.size(), to - from - begin.size());
    const ToolRun printed = runTool("catalogue-doc-check", "catalogue");
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(inDoc, printed.out) << "update the table in docs/CARDS.md with the output of "
                                     "'portvx-bench catalogue'";
}

}  // namespace
