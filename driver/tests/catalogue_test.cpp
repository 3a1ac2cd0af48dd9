// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The card catalogue as the programs meet it through the driver, and cards added with options.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using portvx::bench::CardKind;
using portvx::bench::CardOptions;
using portvx::bench::Preset;
using portvx::bench::TstMode;
using testsupport::PrivateBench;

// The last two fields default to no change-of-state groups and TstMode::Free, so a plain row stops
// after its kind. A row that needs Forced has to spell out its cosGroups of 0 first, because the
// fields are filled by position.
struct ModelCase {
    uint32_t deviceId;
    uint32_t groups;
    uint32_t groupOffset;
    CardKind kind;
    uint32_t cosGroups = 0;
    TstMode tstMode = TstMode::Free;
};

constexpr auto P = CardKind::Plain8255;
constexpr auto S = CardKind::ChangeOfState;
constexpr auto C = CardKind::Counter;
constexpr auto W = CardKind::Watchdog;
constexpr auto Forced = TstMode::Forced;

// Every device ID the programs name, with the groups, offset of group 0 and kind they expect.
const ModelCase kModels[] = {
    {0x0100, 1, 0x00, S, 1},
    {0x0101, 1, 0x00, S, 1},
    {0x0107, 1, 0x00, S, 1},
    {0x0109, 1, 0x00, S, 1},
    {0x0C40, 6, 0x00, P},  // six groups, not the none of bits 5-3
    {0x0C50, 1, 0x00, P},
    {0x0C51, 1, 0x00, P},
    {0x0C52, 1, 0x00, P},
    {0x0C53, 1, 0x00, P},
    {0x0C54, 1, 0x00, P},
    {0x0C57, 1, 0x00, P},
    {0x0C58, 2, 0x00, P},
    {0x0C60, 2, 0x00, P},
    {0x0C61, 2, 0x00, P},
    {0x0C68, 3, 0x00, P},
    {0x0C69, 4, 0x00, P},  // four groups, not the three of bits 5-3
    {0x0C6A, 3, 0x00, P},
    {0x0C70, 4, 0x00, P},
    {0x0C71, 4, 0x00, P},
    {0x0C78, 5, 0x00, P},
    {0x0C79, 5, 0x00, P},
    {0x0E50, 1, 0x00, S, 1},
    {0x0E51, 1, 0x00, P},
    {0x0E52, 1, 0x00, P},
    {0x0E53, 1, 0x00, S, 1},
    {0x0E54, 1, 0x00, S, 1},
    {0x0E55, 1, 0x00, P},
    {0x0E56, 1, 0x00, S, 1},
    {0x0E57, 1, 0x00, C, 1},
    {0x0E58, 2, 0x00, P},
    {0x0E60, 2, 0x00, S, 2},
    {0x0E61, 2, 0x00, S, 2},
    {0x0E6A, 3, 0x00, S, 3},
    {0x0E71, 4, 0x00, S, 4},
    {0x0E79, 5, 0x00, S, 5},
    {0x22C0, 0, 0x00, W},
    {0x25C0, 0, 0x00, W},
    {0x2C50, 4, 0x00, P},
    {0x2C58, 4, 0x00, P},
    {0x2C70, 4, 0x00, P},
    {0x2E50, 1, 0x00, C, 1},
    {0x2EE0, 1, 0x00, P},
    {0x2FC0, 0, 0x00, W},
    {0x2FC1, 0, 0x00, W},
    {0x6C90, 1, 0x20, P, 0, Forced},
    {0x6C98, 1, 0x20, P, 0, Forced},
    {0x6CA0, 1, 0x20, P, 0, Forced},
    {0x6CA8, 1, 0x20, P, 0, Forced},
    {0x6CA9, 1, 0x20, P, 0, Forced},
    {0x6CB0, 1, 0x20, P, 0, Forced},
    {0x6CB1, 1, 0x20, P, 0, Forced},
    {0x7007, 2, 0x00, S, 2},
    {0xECA9, 1, 0x10, P},
    {0xECAA, 1, 0x10, P},
    {0xECE9, 1, 0x14, P},
    {0xF044, 2, 0x00, S, 2},
    {0xF051, 1, 0x00, S, 1},
    // Not in the catalogue: the family bits, at least one group.
    {0x0C48, 1, 0x00, P},
    {0x0C20, 1, 0x00, P},
    {0x0F50, 1, 0x00, P},
};

// modelFor also answers for IDs that have no catalogue row, so the last three table rows can be
// checked the same way as the rest.
TEST(Catalogue, EveryDeviceIdHasItsGroupsOffsetAndKind) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE(testing::Message() << std::hex << "device ID 0x" << c.deviceId);
        const auto model = portvx::bench::modelFor(c.deviceId);
        EXPECT_EQ(model.groups, c.groups);
        EXPECT_EQ(model.groupOffset, c.groupOffset);
        EXPECT_EQ(model.kind, c.kind);
        EXPECT_EQ(model.cosGroups, c.cosGroups);
        EXPECT_EQ(model.tstMode, c.tstMode);
        // A group takes four bytes, three ports and a control register, so the window must reach
        // the end of the last one. For 0x6CB0 that is 0x20 + 4 * 1 = 0x24.
        EXPECT_LE(model.groupOffset + 4 * model.groups, model.window);
        EXPECT_FALSE(std::string(model.name).empty());
    }
}

TEST(Catalogue, RowsAreSortedAndUnique) {
    const auto rows = portvx::bench::catalogue();
    // With a strict less-than, two equal neighbours still count as sorted, so a repeated ID would
    // pass here. The set below is what catches it.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.deviceId < b.deviceId;
    }));
    std::set<uint32_t> ids;
    for (const auto& row : rows)
        EXPECT_TRUE(ids.insert(row.deviceId).second) << std::hex << row.deviceId;
}

// The groups the catalogue gives are where the driver's accesses land: a mode write to the
// last group's control register reads back, and the byte after it is no group's.
TEST(Catalogue, AccessesReachEveryGroupOfTheModel) {
    // The IDs mix several groups at offset 0 with a single group at a higher offset, so both terms
    // of the control address are exercised.
    for (const uint32_t id : {0x0C40u, 0x0C69u, 0x6CB0u, 0xECE9u, 0x2C58u}) {
        SCOPED_TRACE(testing::Message() << std::hex << "device ID 0x" << id);
        PrivateBench bench(std::vector<uint32_t>{id});
        const auto model = portvx::bench::modelFor(id);
        // For 0x0C40 this is 0 + 4 * 5 + 3 = 0x17; for 0xECE9, with one group at 0x14, it is 0x14
        // + 0 + 3 = 0x17 as well.
        const uint32_t lastControl = model.groupOffset + 4 * (model.groups - 1) + 3;
        // Before any write the control register reads 0x9B, the mode with all ports as inputs.
        EXPECT_EQ(RelInPortB(0, lastControl), 0x9B);
        // The mode goes in before the data: port A must be an output for the byte written next to
        // read back.
        RelOutPortB(0, lastControl, 0x80);
        RelOutPortB(0, lastControl - 3, 0x5A);
        // The 32-bit read covers the whole group, lowest offset in the lowest byte: A holds 0x5A,
        // B and C are outputs at 0x00, and the control register supplies 0x80 at the top.
        EXPECT_EQ(RelInPortL(0, lastControl - 3), 0x8000005Au);
        EXPECT_EQ(bench->cards()[0].groups.size(), model.groups);
        EXPECT_EQ(bench->cards()[0].tstMode, model.tstMode);
    }
}

TEST(Catalogue, RackPresetHoldsSixteenCardsOfEightyGroups) {
    PrivateBench bench(Preset::Rack);
    const auto cards = bench->cards();
    ASSERT_EQ(cards.size(), 16u);
    size_t groups = 0;
    for (const auto& card : cards)
        groups += card.groups.size();
    EXPECT_EQ(groups, 80u);
    EXPECT_EQ(GetNumCards(), 16);
    // A seventeenth card is refused, though its device ID is an ordinary one.
    EXPECT_THROW(bench->addCard(0x0C50), portvx::bench::Error);
}

TEST(AddCard, OptionsChangeTheModelAndTheNameIsKeptEvenEmpty) {
    PrivateBench bench(std::vector<uint32_t>{});
    CardOptions options;
    // An empty name that was set differs from a name left unset: it must not fall back to the
    // model's name.
    options.name = "";
    options.groups = 3;
    options.groupOffset = 0x40;
    options.queryError = 31;
    ASSERT_EQ(bench->addCard(0x0C50, options), 0);
    const auto card = bench->cards()[0];
    EXPECT_EQ(card.name, "");
    ASSERT_EQ(card.groups.size(), 3u);
    // Three groups from 0x40 put the last at 0x40 + 2 * 4 = 0x48. It ends at 0x4C, which the
    // window must have grown to cover, and its control register is at 0x4B.
    EXPECT_EQ(card.groups[2].offset, 0x48u);
    EXPECT_GE(card.window, 0x4Cu);
    EXPECT_EQ(card.queryError, 31u);
    uint32_t id = 0;
    // The query error fails only the query, with 31 as the last error; the register accesses below
    // still work on the same card.
    EXPECT_EQ(QueryCardInfo(0, &id, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(PortvxGetLastError(), 31u);
    RelOutPortB(0, 0x4B, 0x90);
    EXPECT_EQ(RelInPortB(0, 0x4B), 0x90);

    // The error has to be cleared first, or the name could not be queried.
    bench->setQueryError(0, 0);
    // The buffer starts full of other characters, so it can compare equal to "" only if the call
    // wrote the terminator. The size that comes back, 1, counts that terminator.
    char name[8] = "xxxxxxx";
    uint32_t size = sizeof name;
    ASSERT_NE(QueryCardInfo(0, &id, nullptr, &size, name), 0);
    EXPECT_EQ(size, 1u);
    EXPECT_STREQ(name, "");
}

TEST(AddCard, FewerGroupsLimitTheChangeOfStateGroups) {
    PrivateBench bench(std::vector<uint32_t>{});
    CardOptions options;
    options.groups = 2;
    bench->addCard(0x0E79, options);
    // The model has five change-of-state groups; with two groups left, the count is cut to two as
    // well.
    EXPECT_EQ(bench->cards()[0].cosGroups, 2u);
    // Zero is taken as given and not raised to one group or replaced by the model's five.
    options.groups = 0;
    bench->addCard(0x0C78, options);
    EXPECT_TRUE(bench->cards()[1].groups.empty());
}

TEST(AddCard, RefusesGroupsThatDoNotFitAndChangesNothing) {
    PrivateBench bench(std::vector<uint32_t>{});
    CardOptions tooMany;
    tooMany.groups = 9;
    CardOptions tooFar;
    // One group from 0x1FFD would end at 0x2001, one byte past a window of 0x2000.
    tooFar.groupOffset = 0x1FFD;
    CardOptions longName;
    longName.name = std::string(64, 'n');
    for (const CardOptions& options : {tooMany, tooFar, longName}) {
        EXPECT_THROW(bench->addCard(0x0C50, options), portvx::bench::Error);
    }
    // 0x10000 is the first value that does not fit a 16-bit device ID.
    EXPECT_THROW(bench->addCard(0x10000, CardOptions{}), portvx::bench::Error);
    // A refused card leaves nothing behind, not even a partly filled entry.
    EXPECT_TRUE(bench->cards().empty());
}

}  // namespace
