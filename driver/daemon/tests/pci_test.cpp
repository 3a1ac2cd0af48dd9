// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Finding PCI functions in sysfs, and choosing the I/O BAR of one.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_sysfs.h"
#include "pci.h"

namespace {

using portvx::daemon::chooseIoBar;
using portvx::daemon::isPciAddress;
using portvx::daemon::PciFunction;
using portvx::daemon::readPciFunction;
using portvx::daemon::scanPci;

// Gives a pointer into `functions`, so it holds only while that vector lives and does not change.
// Null means the scan did not list the address.
const PciFunction* find(const std::vector<PciFunction>& functions, const std::string& address) {
    const auto found = std::find_if(functions.begin(), functions.end(),
                                    [&](const PciFunction& f) { return f.address == address; });
    return found == functions.end() ? nullptr : &*found;
}

// Only the resource, driver and IOMMU group are set here; the address, ids, class and irq checked
// below are what a default fake::Tree::Function carries.
TEST(ScanPci, ReadsEveryFieldOfAFunction) {
    fake::Tree tree;
    fake::Tree::Function card;
    // Each row is start, size and flags. The sysfs file itself holds first and last address, so
    // the I/O row covers 0xc040 to 0xc05f and the scan has to arrive at 0x20 as last minus first
    // plus one.
    card.files["resource"] = fake::resourceText(
        {{0xfebf1000, 0x1000, fake::kMemoryFlags}, {0xc040, 0x20, fake::kIoFlags}});
    card.driver = "vfio-pci";
    card.iommuGroup = "7";
    tree.add(card);

    const auto functions = scanPci(tree.sys());
    ASSERT_EQ(functions.size(), 1u);
    const PciFunction& f = functions[0];
    EXPECT_EQ(f.address, "0000:00:04.0");
    EXPECT_EQ(f.vendor, 0x1b36);
    EXPECT_EQ(f.device, 0x0002);
    EXPECT_EQ(f.subsystemVendor, 0x1af4);
    EXPECT_EQ(f.subsystemDevice, 0x1100);
    EXPECT_EQ(f.classCode, 0x070002u);
    EXPECT_EQ(f.irq, 11u);
    EXPECT_EQ(f.driver, "vfio-pci");
    EXPECT_EQ(f.iommuGroup, "7");
    EXPECT_FALSE(f.bars[0].io);
    EXPECT_EQ(f.bars[0].size, 0x1000u);
    EXPECT_TRUE(f.bars[1].io);
    EXPECT_EQ(f.bars[1].start, 0xc040u);
    EXPECT_EQ(f.bars[1].size, 0x20u);
    // Two rows were given, so the remaining BARs must read as size 0, which is how an unused BAR
    // looks.
    for (size_t index = 2; index < 6; ++index)
        EXPECT_EQ(f.bars[index].size, 0u) << "BAR " << index;
}

// One row is one card with at most one file changed. A missing file and an empty one are kept
// apart: an absent text removes the file, "" leaves it there with nothing in it.
struct OddEntry {
    const char* what;
    const char* file;                 // the file changed; nullptr: none
    std::optional<std::string> text;  // nullopt: the file is missing
    // Whether scanPci must still list the card.
    bool kept;
};

TEST(ScanPci, SkipsEntriesWithOddFilesAndKeepsOnesWithOptionalFilesMissing) {
    // Three well-formed lines, the first an I/O BAR of 8 ports (c000 to c007, both included).
    // Three lines cannot describe six BARs, so the file counts as broken although each line
    // parses.
    const std::string lines3 =
        "0x000000000000c000 0x000000000000c007 0x0000000000040101\n"
        "0x0 0x0 0x0\n0x0 0x0 0x0\n";
    // A file whose text does not parse drops the whole function. A missing one drops it for
    // vendor, but not for class, subsystem_vendor, resource or irq. 0x12345 needs 17 bits and must
    // be refused, not cut down to a 16-bit id.
    const OddEntry cases[] = {
        {"plain card", nullptr, std::nullopt, true},
        {"vendor missing", "vendor", std::nullopt, false},
        {"vendor empty", "vendor", "", false},
        {"device garbage", "device", "0xzz12\n", false},
        {"device too large", "device", "0x12345\n", false},
        {"device negative", "device", "-0x1\n", false},
        {"vendor far too long", "vendor", std::string(100000, '0'), false},
        {"class garbage", "class", "network\n", false},
        {"class missing", "class", std::nullopt, true},
        {"subsystem missing", "subsystem_vendor", std::nullopt, true},
        {"no resource", "resource", std::nullopt, true},
        {"resource garbage", "resource", "hello\n", false},
        {"resource short", "resource", lines3, false},
        {"resource with a fourth field", "resource", "0x0 0x0 0x0 0x0\n" + fake::resourceText({}),
         false},
        {"memory BARs only", "resource",
         fake::resourceText({{0xfe000000, 0x100, fake::kMemoryFlags}}), true},
        {"irq garbage", "irq", "eleven\n", false},
        {"irq missing", "irq", std::nullopt, true},
    };
    fake::Tree tree;
    for (size_t index = 0; index < std::size(cases); ++index) {
        fake::Tree::Function function;
        char address[16];
        // The row's index becomes the PCI device number in hex: row 10 is 0000:00:0a.0, the last
        // row 0000:00:10.0. Rows have to stay below 1e, since the stray entries further down use
        // 1e and 1f.
        std::snprintf(address, sizeof address, "0000:00:%02zx.0", index);
        function.address = address;
        if (cases[index].file != nullptr)
            function.files[cases[index].file] = cases[index].text;
        tree.add(function);
    }
    // Names that are no PCI address, and an address that is no folder.
    tree.write(tree.sys() + "/bus/pci/devices/not-a-function/vendor", "0x1b36\n");
    tree.write(tree.sys() + "/bus/pci/devices/0000:00:1f.7", "0x1b36\n");
    // A well-formed name whose link leads nowhere, so a good name alone must not get an entry
    // listed.
    tree.link(tree.sys() + "/bus/pci/devices/0000:00:1e.0", "../../../nowhere");

    const auto functions = scanPci(tree.sys());
    // The same format rebuilds each row's address, which ties a result to its row by index.
    for (size_t index = 0; index < std::size(cases); ++index) {
        char address[16];
        std::snprintf(address, sizeof address, "0000:00:%02zx.0", index);
        EXPECT_EQ(find(functions, address) != nullptr, cases[index].kept) << cases[index].what;
    }
    // The total catches what the lookups by address cannot: one of the stray entries being listed,
    // or a card listed twice.
    EXPECT_EQ(functions.size(),
              static_cast<size_t>(std::count_if(std::begin(cases), std::end(cases),
                                                [](const OddEntry& c) { return c.kept; })));
}

// Numbers fall back to 0 and names to the empty string. Without a resource file no BAR has a size,
// so chooseIoBar finds nothing to pick and answers -1.
TEST(ScanPci, OptionalFilesMissingReadAsNone) {
    fake::Tree tree;
    fake::Tree::Function bare;
    bare.files.erase("resource");
    bare.files.erase("irq");
    bare.files.erase("class");
    tree.add(bare);
    // An iommu_group link whose name is no group number is as good as none.
    tree.link(tree.function(bare.address) + "/iommu_group", "../../x/..");

    const auto functions = scanPci(tree.sys());
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_EQ(functions[0].irq, 0u);
    EXPECT_EQ(functions[0].classCode, 0u);
    EXPECT_EQ(functions[0].driver, "");
    EXPECT_EQ(functions[0].iommuGroup, "");
    EXPECT_EQ(chooseIoBar(functions[0], -1), -1);
}

// A root that does not exist gives an empty list, not an exception.
TEST(ScanPci, NoTreeMeansNoFunctions) {
    EXPECT_TRUE(scanPci("/nonexistent/portvx").empty());
}

// What the kernel writes: a domain of 4 hex digits, or more (up to 8) behind some host bridges.
TEST(PciAddress, AcceptsWhatTheKernelWritesAndNothingElse) {
    // Several refused names have the right length of 12 characters and fail on form alone:
    // "0000:0:004.0" has a separator out of place, and "../0:00:04.0" holds a step up the folder
    // tree.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"0000:00:04.0", true},     {"0000:ff:1f.7", true},
        {"10000:e1:00.0", true},     // a wider domain (VMD)
        {"ffffffff:00:00.0", true},  // the widest
        {"000:00:04.0", false},     {"000000000:00:04.0", false},
        {"0000:00:20.0", false},  // device above 1f
        {"0000:00:04.8", false},  // function above 7
        {"0000:00:04", false},      {"0000:00:04.0 ", false},
        {"0000:0:004.0", false},    {"0000-00:04.0", false},
        {"0000:00:0A.0", false},  // upper case is not how sysfs names it
        {"../0:00:04.0", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPciAddress(c.name), c.accepted) << "'" << c.name << "'";
}

// Both ways in, the scan and the lookup of one address, must take a domain of five digits.
TEST(ScanPci, FindsAFunctionInAWideDomain) {
    fake::Tree tree;
    fake::Tree::Function card;
    card.address = "10000:e1:00.0";
    tree.add(card);

    const auto functions = scanPci(tree.sys());
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_EQ(functions[0].address, "10000:e1:00.0");
    const auto one = readPciFunction(tree.sys(), "10000:e1:00.0");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->device, 0x0002);
    // First a valid address that no card has, then a string that is no address. Taken from
    // bus/pci/devices, four steps up lead to the folder above the sysfs root, which exists, so the
    // form of the name has to be what stops it.
    EXPECT_FALSE(readPciFunction(tree.sys(), "10000:e1:00.1").has_value());
    EXPECT_FALSE(readPciFunction(tree.sys(), "../../../..").has_value());
}

TEST(ChooseIoBar, TakesTheWantedIoBarOrTheFirstOne) {
    PciFunction function;
    // The fields are start, size and whether it is I/O. BAR 0 is memory, 2 and 4 are I/O, and the
    // others stay empty.
    function.bars[0] = {0xfe000000, 0x100, false};
    function.bars[2] = {0xc000, 0x20, true};
    function.bars[4] = {0xc100, 0x08, true};
    const struct {
        int wanted;
        int chosen;
    } cases[] = {{-1, 2}, {2, 2}, {4, 4}, {0, -1}, {1, -1}, {6, -1}, {-2, -1}, {1000, -1}};
    // Wanting -1 means the lowest I/O BAR, here 2. A memory BAR (0), an empty one (1) and numbers
    // past the last (6, 1000) give -1 with no fallback to another BAR, and -2 is not a second way
    // to say "any".
    for (const auto& c : cases)
        EXPECT_EQ(chooseIoBar(function, c.wanted), c.chosen) << "wanted " << c.wanted;
    EXPECT_EQ(chooseIoBar(PciFunction{}, -1), -1);
}

}  // namespace
