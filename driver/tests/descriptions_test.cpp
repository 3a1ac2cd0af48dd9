// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Card descriptions and the hardware configuration: the built-in file is the bench's catalogue,
// every malformed field is refused by name, and the configuration comes from a file or the
// environment.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "models/descriptions.h"
#include "portvx/bench.h"

namespace {

using portvx::bench::CardKind;
using portvx::bench::Error;
using portvx::bench::TstMode;
using portvx::detail::CardDescription;
using portvx::detail::HardwareConfig;
using portvx::detail::RegisterStep;
namespace fs = std::filesystem;

// Sets (or with nullptr unsets) an environment variable for one scope.
class ScopedEnv {
  public:
    // The name is kept as a pointer and not copied, so it must outlive the object; the tests here
    // pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the variable changes, because setenv or
        // unsetenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    // Puts back the earlier value, or unsets the variable if there was none. Nested scopes for one
    // variable unwind correctly because the inner one is destroyed first.
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

  private:
    void set(const char* value) const {
        if (value) {
            // The 1 lets setenv replace a value that is already there; with 0 the old one would
            // stay.
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
    }

    const char* name_;
    // Empty means the variable was not set at all, which is kept apart from a variable set to an
    // empty string.
    std::optional<std::string> old_;
};

// A directory of its own for configuration files, removed afterwards.
class ConfigDir : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the directory's real name over the X's, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/portvx-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the caller gets the path.
        std::ofstream(path) << text;
        return path;
    }
    fs::path dir_;
    // Each test starts without a claim override, so one in the environment of the person running
    // the tests cannot change the results. A test that wants a claim puts its own ScopedEnv on
    // top, which goes back to unset when it ends.
    ScopedEnv noClaim_{"PORTVX_CLAIM", nullptr};
};

// The message of the Error that `run` throws; empty when it throws none.
template <typename Run>
std::string errorOf(Run run) {
    // Only the bench's Error is caught; an exception of another type passes through and fails the
    // test. Callers look for text in the result, so the empty string of a run without an error
    // fails their checks too.
    try {
        run();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(BuiltInDescriptions, AreTheBenchCatalogueAndKnowNoClearingSequence) {
    const auto& descriptions = portvx::detail::builtInDescriptions();
    const auto catalogue = portvx::bench::catalogue();
    size_t ids = 0;
    uint32_t lastFirstId = 0;
    for (const CardDescription& description : descriptions) {
        SCOPED_TRACE(description.name);
        // Descriptions are ordered by the first ID each lists; the other IDs of a description are
        // not part of this order.
        EXPECT_GE(description.deviceIds.front(), lastFirstId);
        lastFirstId = description.deviceIds.front();
        // No value means that how the card clears its interrupt is unknown, which is not the same
        // as an empty list of steps.
        EXPECT_FALSE(description.clearInterrupt.has_value());
        EXPECT_TRUE(description.captureOffsets.empty());
        // -1 stands for a description that names no BAR; the values a file may give are 0 to 5.
        EXPECT_EQ(description.bar, -1);
        for (const uint32_t id : description.deviceIds) {
            ++ids;
            const auto model = portvx::bench::modelFor(id);
            // One description can list several IDs, so modelOf is told which of them the model is
            // for.
            const auto expected = portvx::detail::modelOf(description, id);
            EXPECT_EQ(model.deviceId, id);
            EXPECT_EQ(model.name, description.name);
            EXPECT_EQ(model.kind, expected.kind);
            EXPECT_EQ(model.groups, expected.groups);
            EXPECT_EQ(model.groupOffset, expected.groupOffset);
            EXPECT_EQ(model.window, expected.window);
            EXPECT_EQ(model.cosGroups, expected.cosGroups);
            EXPECT_EQ(model.tstMode, expected.tstMode);
        }
    }
    // The loop goes only from descriptions to models, and modelFor answers for unlisted IDs too.
    // Comparing the counts is what shows a catalogue row without a description.
    EXPECT_EQ(catalogue.size(), ids);
    // Two empty lists would satisfy everything above, so a minimum number of IDs is required as
    // well.
    EXPECT_GT(ids, 50u);
}

TEST(ParseDescriptions, ReadsEveryFieldInBothNumberForms) {
    // Numbers may be JSON numbers or strings in hex with a 0x prefix, and one list may mix them:
    // ["0x0002", 3] becomes {2, 3}. In a clearing step the key, read, write or modify, gives the
    // action and its value gives the offset.
    const auto cards = portvx::detail::parseDescriptions(R"({"cards": [
        {"name": "Test UART", "deviceIds": ["0x0002", 3], "kind": "change-of-state",
         "groups": 1, "groupOffset": 0, "window": "0x8", "cosGroups": 1, "tst": "forced",
         "bar": 0, "note": "an emulated card",
         "interrupt": {"clear": [{"modify": "0x01", "keep": "0xFD", "value": "0x00"},
                                 {"read": "0x02"},
                                 {"write": 4, "width": 32, "value": "0xFFFFFFFF"}],
                       "capture": ["0x00", "0x01", 7]}},
        {"name": "Plain", "deviceIds": ["0xFFFF"], "kind": "watchdog", "groups": 0}]})",
                                                         "test.json");
    ASSERT_EQ(cards.size(), 2u);
    const CardDescription& uart = cards[0];
    EXPECT_EQ(uart.name, "Test UART");
    EXPECT_EQ(uart.deviceIds, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(uart.kind, CardKind::ChangeOfState);
    EXPECT_EQ(uart.window, 8u);
    EXPECT_EQ(uart.cosGroups, 1u);
    EXPECT_EQ(uart.tstMode, TstMode::Forced);
    EXPECT_EQ(uart.bar, 0);
    ASSERT_TRUE(uart.clearInterrupt.has_value());
    const auto& steps = *uart.clearInterrupt;
    // The steps must keep the order of the file, as the checks below go by position.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].action, RegisterStep::Action::Modify);
    EXPECT_EQ(steps[0].offset, 1u);
    EXPECT_EQ(steps[0].keepMask, 0xFDu);
    // The step gives no width, so it is an 8-bit access.
    EXPECT_EQ(steps[0].width, 8);
    EXPECT_EQ(steps[1].action, RegisterStep::Action::Read);
    EXPECT_EQ(steps[1].offset, 2u);
    EXPECT_EQ(steps[2].action, RegisterStep::Action::Write);
    // A 32-bit write at offset 4 covers bytes 4 to 7 and so just fits the window of 8. The width
    // also decides how large the value may be: 0xFFFFFFFF is allowed here but would be refused in
    // an 8-bit step.
    EXPECT_EQ(steps[2].width, 32);
    EXPECT_EQ(steps[2].value, 0xFFFFFFFFu);
    // The last offset, 7, is the highest one that a window of 8 allows.
    EXPECT_EQ(uart.captureOffsets, (std::vector<uint32_t>{0, 1, 7}));

    // Left out: the defaults, and an unknown clearing sequence.
    const CardDescription& plain = cards[1];
    EXPECT_EQ(plain.kind, CardKind::Watchdog);
    // A window that is left out becomes 0x20 bytes. The table of malformed cards relies on this:
    // its rows without a window have 0x1F as their highest offset.
    EXPECT_EQ(plain.window, 0x20u);
    EXPECT_EQ(plain.tstMode, TstMode::Free);
    EXPECT_EQ(plain.bar, -1);
    EXPECT_FALSE(plain.clearInterrupt.has_value());
}

TEST(ParseDescriptions, AnEmptyClearListIsASourceThatClearsItselfNotAnUnknownOne) {
    const auto cards = portvx::detail::parseDescriptions(
        R"({"cards": [{"name": "Self", "deviceIds": [1], "kind": "8255",
                        "interrupt": {"clear": []}},
                       {"name": "Unknown", "deviceIds": [2], "kind": "8255"}]})",
        "test.json");
    // Both halves matter: the list has a value, so the clearing sequence is known, and it is
    // empty, so there is nothing to do. The second card has no interrupt object and therefore no
    // value at all.
    ASSERT_TRUE(cards[0].clearInterrupt.has_value());
    EXPECT_TRUE(cards[0].clearInterrupt->empty());
    EXPECT_TRUE(cards[0].captureOffsets.empty());
    EXPECT_FALSE(cards[1].clearInterrupt.has_value());
    // An interrupt object must still say how it clears.
    EXPECT_NE(errorOf([] {
                  portvx::detail::parseDescriptions(
                      R"({"cards": [{"name": "N", "deviceIds": [1], "kind": "8255",
                                     "interrupt": {"capture": [0]}}]})",
                      "test.json");
              }).find("card 0 (\"N\"): interrupt: \"clear\" is missing"),
              std::string::npos);
}

// A row gives either the fields of one card or a whole document. The second form is for faults
// that the fixed start of the wrapped text would hide or rule out, such as a missing name, a wrong
// top level or two cards that share an ID.
struct Malformed {
    const char* card;      // the fields of card 0 after the name "A"; empty: `document` instead
    const char* expected;  // part of the message
    const char* document = nullptr;
};

// Card 0 is named "A"; each row breaks one thing.
const Malformed kMalformed[] = {
    {"", "parse error at line 1", R"({"cards": [})"},
    {"", "test.json: must be an object", "[]"},
    {"", "test.json: \"cards\" is missing", "{}"},
    {"", "test.json: unknown field \"card\"", R"({"cards": [], "card": []})"},
    {"", "test.json: cards: must be a list", R"({"cards": {}})"},
    {"", "test.json: card 0: \"name\" is missing", R"({"cards": [{"deviceIds": [1]}]})"},
    {"", "test.json: card 0: name: must have 1 to 63 characters",
     R"({"cards": [{"name": "", "deviceIds": [1], "kind": "8255"}]})"},
    {"", "test.json: card 0: must be an object", R"({"cards": [7]})"},
    {"", "field \"groups\" is given twice",
     R"({"cards": [{"name": "A", "deviceIds": [1], "kind": "8255", "groups": 1, "groups": 2}]})"},
    {"", "card 1 (\"B\"): deviceIds[1]: device ID 0x0C50 is already listed by card 0 (\"A\")",
     R"({"cards": [{"name": "A", "deviceIds": ["0x0C50"], "kind": "8255"},
                   {"name": "B", "deviceIds": [7, "0x0C50"], "kind": "8255"}]})"},
    {R"("deviceIds": [5, 5], "kind": "8255")",
     "deviceIds[1]: device ID 0x0005 is already listed by this card"},
    {R"("deviceIds": [1], "kind": "8255", "grups": 2)", "card 0 (\"A\"): unknown field \"grups\""},
    {R"("kind": "8255")", "card 0 (\"A\"): \"deviceIds\" is missing"},
    {R"("deviceIds": [], "kind": "8255")", "deviceIds: must list at least one device ID"},
    {R"("deviceIds": ["0x10000"], "kind": "8255")", "deviceIds[0]: 0x10000 is out of range"},
    {R"("deviceIds": ["0xZZ"], "kind": "8255")", "deviceIds[0]: \"0xZZ\" is not a hex number"},
    {R"("deviceIds": ["12"], "kind": "8255")", "deviceIds[0]: \"12\" is not a hex number"},
    {R"("deviceIds": [-1], "kind": "8255")", "deviceIds[0]: must not be negative"},
    {R"("deviceIds": [1.5], "kind": "8255")", "deviceIds[0]: must be a whole number"},
    {R"("deviceIds": [1])", "card 0 (\"A\"): \"kind\" is missing"},
    {R"("deviceIds": [1], "kind": "8254")", "kind: \"8254\" is not one of \"8255\", \"counter\""},
    {R"("deviceIds": [1], "kind": "8255", "groups": 9)", "groups: 9 is out of range (0 to 8)"},
    {R"("deviceIds": [1], "kind": "8255", "window": 0)", "window: 0x0 is out of range"},
    {R"("deviceIds": [1], "kind": "8255", "window": "0x2001")", "window: 0x2001 is out of range"},
    {R"("deviceIds": [1], "kind": "8255", "groups": 2, "window": 4)",
     "window: 0x4 does not cover 2 groups from 0x0 (up to 0x8)"},
    {R"("deviceIds": [1], "kind": "watchdog", "groups": 0, "groupOffset": "0x20")",
     "window: 0x20 does not cover 0 groups from 0x20"},
    {R"("deviceIds": [1], "kind": "8255", "cosGroups": 2)",
     "cosGroups: 2 is more than the card's 1 groups"},
    {R"("deviceIds": [1], "kind": "8255", "tst": "sometimes")", "tst: \"sometimes\" is not one of"},
    {R"("deviceIds": [1], "kind": "8255", "bar": 6)", "bar: 6 is out of range (0 to 5)"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"read": 1}], "mask": 1})",
     "interrupt: unknown field \"mask\""},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"read": "0x20"}]})",
     "interrupt.clear[0].read: 0x20 is out of range (0x0 to 0x1F)"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"read": "0x1F", "width": 16}]})",
     "interrupt.clear[0]: a 16-bit access at 0x1F ends outside the window of 0x20 bytes"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"read": 0, "width": 12}]})",
     "interrupt.clear[0].width: 12 is not 8, 16 or 32"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"write": 0, "value": 256}]})",
     "interrupt.clear[0].value: 0x100 is out of range (0x0 to 0xFF)"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"write": 0}]})",
     "interrupt.clear[0]: \"value\" is missing"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"modify": 0, "value": 0}]})",
     "interrupt.clear[0]: \"keep\" is missing"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"read": 0, "value": 0}]})",
     "interrupt.clear[0]: a read takes no \"value\""},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"read": 0, "write": 1}]})",
     "interrupt.clear[0]: needs exactly one of \"read\", \"write\" and \"modify\""},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"width": 8}]})",
     "interrupt.clear[0]: needs exactly one of"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [{"red": 0}]})",
     "interrupt.clear[0]: unknown field \"red\""},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": {}})",
     "interrupt.clear: must be a list"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [], "capture": [32]})",
     "interrupt.capture[0]: 0x20 is out of range (0x0 to 0x1F)"},
    {R"("deviceIds": [1], "kind": "8255", "interrupt": {"clear": [],
        "capture": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})",
     "interrupt.capture: lists 25 registers; a capture holds at most 24"},
};

TEST(ParseDescriptions, RefusesEachMalformedFieldByOriginCardAndField) {
    for (const Malformed& row : kMalformed) {
        // Field rows are wrapped into a complete document here, so each must be valid JSON once
        // placed after the name. Otherwise the parser would stop at a syntax error and the field
        // check would never be reached.
        const std::string document =
            row.document ? row.document
                         : std::string(R"({"cards": [{"name": "A", )") + row.card + "}]}";
        // The whole document goes into the trace, since the rows have no names to tell them apart.
        SCOPED_TRACE(document);
        const std::string message =
            errorOf([&] { portvx::detail::parseDescriptions(document, "test.json"); });
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        // An empty message, from a document that was accepted, gives npos and fails.
        EXPECT_EQ(message.rfind("test.json: ", 0), 0u) << message;
        // Only a part is compared. It usually names the place as well as the complaint, so an
        // error reported for the wrong field or list index does not pass.
        EXPECT_NE(message.find(row.expected), std::string::npos) << message;
    }
}

TEST(FindDescription, TakesExtraDescriptionsBeforeTheBuiltInOnes) {
    const auto extra = portvx::detail::parseDescriptions(
        R"({"cards": [{"name": "Own P24", "deviceIds": ["0x0C50", "0xBEEF"], "kind": "8255",
                        "interrupt": {"clear": []}}]})",
        "extra.json");
    // 0x0C50 is in the built-in descriptions too, so getting "Own P24" shows that the extra list
    // is searched first.
    const CardDescription* own = portvx::detail::findDescription(extra, 0x0C50);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->name, "Own P24");
    // The extra list does not have 0x0C51, so the search goes on to the built-in descriptions.
    const CardDescription* builtIn = portvx::detail::findDescription(extra, 0x0C51);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(builtIn->name, portvx::bench::modelFor(0x0C51).name);
    // An ID that nobody lists gives a null pointer, which callers must check. modelFor is
    // different: for the same 0x0C48 it still makes up a model from the ID.
    EXPECT_EQ(portvx::detail::findDescription(extra, 0x0C48), nullptr);
    // 0xBEEF was found only through the extra list; parsing that list did not add it to the
    // built-in one.
    EXPECT_EQ(portvx::detail::findDescription({}, 0xBEEF), nullptr);

    EXPECT_EQ(portvx::detail::modelOf(extra[0], 0xBEEF).deviceId, 0xBEEFu);
    // An ID of 0 asks for the first one the description lists, here 0x0C50.
    EXPECT_EQ(portvx::detail::modelOf(extra[0], 0).deviceId, 0x0C50u);
}

TEST_F(ConfigDir, ReadsTheFileAndItsDescriptions) {
    // Here the configuration and the card descriptions share one file. The "cards" list has the
    // same form that parseDescriptions reads, next to the vendor, the device IDs and the two
    // switches.
    const std::string path = write("portvx.conf", R"({
        "vendor": "0x1b36", "devices": ["0x0002", 16], "portIo": true, "allowResets": true,
        "cards": [{"name": "Test UART", "deviceIds": ["0x0002"], "kind": "8255",
                   "window": 8, "interrupt": {"clear": [{"read": 2}]}}]})");
    const HardwareConfig config = portvx::detail::loadConfig(path);
    EXPECT_EQ(config.path, path);
    EXPECT_EQ(config.vendorId, 0x1B36);
    // Hex strings and plain numbers may be mixed here too; 16 is decimal, so it is 0x0010.
    EXPECT_EQ(config.deviceIds, (std::vector<uint32_t>{2, 16}));
    EXPECT_TRUE(config.allowPortIo);
    EXPECT_TRUE(config.allowResets);
    ASSERT_EQ(config.descriptions.size(), 1u);
    // The file's card is found through the same lookup as before, with the descriptions of the
    // configuration as the extra list.
    EXPECT_EQ(portvx::detail::findDescription(config.descriptions, 2)->name, "Test UART");
}

TEST_F(ConfigDir, AMissingFileGivesTheDefaultsAndTheClaimOverrideStillApplies) {
    const std::string missing = (dir_ / "none.conf").string();
    HardwareConfig config = portvx::detail::loadConfig(missing);
    // An empty path tells a caller that no file was read, whereas a file that was read leaves its
    // path here.
    EXPECT_TRUE(config.path.empty());
    EXPECT_EQ(config.vendorId, 0);
    EXPECT_TRUE(config.deviceIds.empty());
    // Port I/O and resets are both off unless a file turns them on.
    EXPECT_FALSE(config.allowPortIo);
    EXPECT_FALSE(config.allowResets);
    EXPECT_TRUE(config.descriptions.empty());

    // The form is one vendor, a colon and a list of device IDs separated by commas, all in hex
    // without a prefix. Leading zeros may be left out, so "2" is 0x0002, while "0C50" is 0x0C50
    // and not a decimal number.
    ScopedEnv claim("PORTVX_CLAIM", "1b36:2,0C50");
    config = portvx::detail::loadConfig(missing);
    EXPECT_EQ(config.vendorId, 0x1B36);
    EXPECT_EQ(config.deviceIds, (std::vector<uint32_t>{0x0002, 0x0C50}));
}

TEST_F(ConfigDir, TheClaimOverrideReplacesTheFilesIdsAndKeepsTheRest) {
    // The vendor and both device IDs of the file differ from the claim as a whole, so a merge of
    // the two would show: the result must be {2} alone, not {1, 2}.
    const std::string path = write("portvx.conf", R"({"vendor": "0x1234", "devices": [1, 2],
        "portIo": true})");
    ScopedEnv claim("PORTVX_CLAIM", "1B36:0002");
    const HardwareConfig config = portvx::detail::loadConfig(path);
    EXPECT_EQ(config.vendorId, 0x1B36);
    EXPECT_EQ(config.deviceIds, (std::vector<uint32_t>{2}));
    // Settings that a claim cannot express still come from the file.
    EXPECT_TRUE(config.allowPortIo);
}

TEST_F(ConfigDir, RefusesMalformedClaimOverrides) {
    // With no file to read, the claim is the only thing that can cause an error.
    const std::string missing = (dir_ / "none.conf").string();
    // In order: no colon, no device, no vendor, a trailing comma, five digits, letters that are
    // not hex, vendor 0, a device given twice, a space, and a 0x prefix, which the file accepts
    // but the claim does not.
    for (const char* claim : {"1b36", "1b36:", ":0002", "1b36:0002,", "1b36:12345", "xyz:1",
                              "0000:1", "1b36:2,2", "1b36: 2", "0x1b36:2"}) {
        SCOPED_TRACE(claim);
        ScopedEnv env("PORTVX_CLAIM", claim);
        const std::string message = errorOf([&] { portvx::detail::loadConfig(missing); });
        // The message must begin with the variable and its exact value, so that the user sees the
        // fault is in the environment and not in a file.
        EXPECT_EQ(message.rfind(std::string("PORTVX_CLAIM=\"") + claim + "\": ", 0), 0u) << message;
    }
}

TEST_F(ConfigDir, AFileThatExistsButCannotBeReadOrParsedIsAnError) {
    struct Case {
        // A string of its own, because several paths are built while the table is filled and would
        // not outlive that as pointers.
        std::string path;
        const char* expected;
    };
    // Opening a FIFO to read normally blocks until a writer appears, and none ever does here. The
    // file's type therefore has to be found out without such an open.
    const std::string fifo = (dir_ / "fifo.conf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The files are written while this table is being built, so all of them exist before the first
    // load. The path under "notdir" has a regular file where a directory should be; it must be an
    // error and not count as a missing file, which would quietly give the defaults. The last file
    // is 2 MiB of blanks: parsed, it would give a parse error, so the expected text shows that the
    // size is checked first.
    const Case cases[] = {
        {dir_.string(), "is not a regular file"},
        {fifo, "is not a regular file"},  // and no hang waiting for a writer
        {write("notdir", "") + "/portvx.conf", "cannot be opened"},
        {write("empty.conf", ""), "parse error"},
        {write("bad.conf", R"({"vendor": "0x1b36", "devices": [2],)"), "parse error"},
        {write("typo.conf", R"({"vendor": "0x1b36", "device": [2]})"), "unknown field \"device\""},
        {write("novendor.conf", R"({"devices": [2]})"), "devices: device IDs are claimed under"},
        {write("vendor.conf", R"({"vendor": "0xFFFF"})"), "vendor: 0xFFFF is out of range"},
        {write("twice.conf", R"({"vendor": 1, "devices": [2, 2]})"),
         "devices[1]: 0x0002 is listed"},
        {write("flag.conf", R"({"portIo": "yes"})"), "portIo: must be true or false"},
        {write("card.conf", R"({"cards": [{"name": "X", "deviceIds": [1], "kind": "8255",
                                           "groups": 9}]})"),
         "card 0 (\"X\"): groups: 9 is out of range"},
        {write("big.conf", std::string(2 << 20, ' ')), "is larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = errorOf([&] { portvx::detail::loadConfig(c.path); });
        // The path takes the place that "test.json" has in the parser's tests, also for a fault
        // inside a card.
        EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

TEST(ConfigPath, IsTheOverrideWhenSetElseUnderEtc) {
    {
        // The inner scope ends before the second half, so the variable is back to what it was when
        // the override is set.
        ScopedEnv unset("PORTVX_CONFIG", nullptr);
        EXPECT_EQ(portvx::detail::configPath(), "/etc/portvx/portvx.conf");
    }
    ScopedEnv set("PORTVX_CONFIG", "/tmp/elsewhere.conf");
    // The path is returned as given. Nothing here creates that file, so configPath does not depend
    // on its being there; loadConfig deals with a missing one.
    EXPECT_EQ(portvx::detail::configPath(), "/tmp/elsewhere.conf");
}

}  // namespace
