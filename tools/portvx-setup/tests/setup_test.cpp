// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The one-time setup on a fake machine: what it would do (dry run), what it does with stub
// commands, and where it stops.
#include <algorithm>

#include "fake_machine.h"

namespace {

// Whether `lines` appear in `text` in this order.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines) {
    // The position where the next search starts. It moves past each match, so a string listed
    // twice must occur twice, and overlapping matches do not count: {"ab", "b"} fails on "ab",
    // because the search for "b" starts at 2. Other text may stand between the matches, and an
    // empty list succeeds.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "'" << line << "' missing or out of order in\n"
                                                 << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

// A fresh machine: the card bound to another driver, vfio-pci not loaded, no group portvx,
// udev and systemd running.
class Setup : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test and calls this before the body, so a test can
    // change the machine without touching the next one.
    void SetUp() override {
        machine.claim(kClaim);
        // The claimed card, bound to the driver serial and in IOMMU group 5. The next function
        // shares vendor and group but has another device number and no driver, so it tests that a
        // neighbour is reported yet not taken over. The third is in group 6, away from both.
        machine.addFunction(kCard, "0x1b36", "0x0002", "serial", "5");
        machine.addFunction("0000:00:04.1", "0x1b36", "0x0003", "", "5");
        machine.addFunction("0000:00:1f.0", "0x8086", "0x2918", "lpc_ich", "6");
        // Without this directory vfio-pci looks unloaded, which is why the tests expect the
        // modprobe.
        std::filesystem::remove_all(machine.sysfs + "/bus/pci/drivers/vfio-pci");
        // A group file with no portvx entry is what makes the groupadd step due.
        FakeMachine::write(machine.etc + "/group", "users:x:100:\n");
        // This file and the systemd directory below stand for the running services. A test that
        // removes one of them gets the machine without that service.
        FakeMachine::write(machine.root + "/run/udev/control", "");
        std::filesystem::create_directories(machine.root + "/run/systemd/system");
        // Each stub records its call for commandLog(), so the tests can compare the exact commands
        // and nothing real is run. A test may stub a name again to give it another exit code.
        for (const char* command : {"groupadd", "usermod", "modprobe", "udevadm", "systemctl"})
            machine.stubCommand(command);
    }
    std::string device(const std::string& file) const { return machine.device(kCard) + file; }

    FakeMachine machine;
};

TEST_F(Setup, DryRunListsEveryActionAndChangesNothing) {
    // No --user is given here, so the name alice in the expected usermod line can come only from
    // SUDO_USER.
    const ToolRun run = machine.run({"--dry-run"}, {{"SUDO_USER", "alice"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The order is part of what is tested: the module and rules files come before the commands,
    // the reset method and driver override before the unbind, and the probe after it. Lines not
    // listed here may appear in between without failing the test.
    EXPECT_TRUE(inOrder(
        run.out,
        {"claimed: vendor 1b36, devices 0002",
         "card 0000:00:04.0 (1b36:0002): IOMMU group 5, driver serial",
         "shares the group with 0000:00:04.1 (driver none)",
         "would write " + machine.etc + "/modules-load.d/portvx.conf:\n    vfio-pci\n",
         "would write " + machine.etc + "/udev/rules.d/70-portvx.rules:",
         "ATTR{vendor}==\"0x1b36\", ATTR{device}==\"0x0002\", ATTR{driver_override}=\"vfio-pci\", "
         "RUN+=\"" PORTVX_SETUP_PROGRAM " --no-reset %k\", RUN+=\"" PORTVX_SETUP_PROGRAM
         " --bind %k\"",
         "PROGRAM=\"" PORTVX_SETUP_PROGRAM " --is-portvx-group %k\", OWNER=\"portvxd\", "
         "GROUP=\"root\", MODE=\"0600\"",
         "would run groupadd --system portvx",
         "would run usermod -aG portvx alice",
         "would run modprobe vfio-pci",
         "would run udevadm control --reload",
         "would write \"\\n\" to " + device("/reset_method"),
         "would write \"vfio-pci\" to " + device("/driver_override"),
         "would write \"0000:00:04.0\" to " + machine.sysfs + "/bus/pci/drivers/serial/unbind",
         "would write \"0000:00:04.0\" to " + machine.sysfs + "/bus/pci/drivers_probe",
         "would run udevadm trigger --action=add --subsystem-match=vfio",
         "would run systemctl daemon-reload",
         "would run systemctl enable portvxd.service",
         "would run systemctl restart portvxd.service",
         "dry run: nothing was changed"}));
    // The dry run must leave no trace: no new directories, the sysfs files still with their
    // starting text, and no stub called.
    EXPECT_FALSE(std::filesystem::exists(machine.etc + "/udev"));
    EXPECT_FALSE(std::filesystem::exists(machine.etc + "/modules-load.d"));
    EXPECT_EQ(FakeMachine::read(device("/reset_method")), "flr bus\n");
    EXPECT_EQ(FakeMachine::read(device("/driver_override")), "(null)\n");
    EXPECT_EQ(machine.commandLog(), "");
}

TEST_F(Setup, RunDoesTheListedActions) {
    const ToolRun run = machine.run({"--user", "alice"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // Unlike inOrder, this compares the whole log, so an extra, missing or reordered command fails
    // the test.
    EXPECT_EQ(machine.commandLog(),
              "groupadd --system portvx\nusermod -aG portvx alice\nmodprobe vfio-pci\n"
              "udevadm control --reload\nudevadm trigger --action=add --subsystem-match=vfio\n"
              "systemctl daemon-reload\nsystemctl enable portvxd.service\n"
              "systemctl restart portvxd.service\n");
    EXPECT_EQ(FakeMachine::read(machine.etc + "/modules-load.d/portvx.conf"), "vfio-pci\n");
    EXPECT_TRUE(inOrder(FakeMachine::read(machine.etc + "/udev/rules.d/70-portvx.rules"),
                        {"ATTR{device}==\"0x0002\"", "--is-portvx-group %k"}));
    // The write is a lone newline, matching the "\n" that the dry run announces, whereas
    // driver_override and drivers_probe receive their text with no newline after it.
    EXPECT_EQ(FakeMachine::read(device("/reset_method")), "\n");
    EXPECT_EQ(FakeMachine::read(device("/driver_override")), "vfio-pci");
    EXPECT_EQ(FakeMachine::read(machine.sysfs + "/bus/pci/drivers_probe"), kCard);
    // The unclaimed function in the same group is left alone.
    EXPECT_EQ(FakeMachine::read(machine.device("0000:00:04.1") + "/driver_override"), "(null)\n");
}

TEST_F(Setup, FailedCommandIsReportedAndTheRestStillDone) {
    // This replaces the stub from SetUp for usermod only; the other commands still succeed.
    machine.stubCommand("usermod", 6);
    const ToolRun run = machine.run({"--user", "alice"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("usermod -aG portvx alice failed (exit code 6)"), std::string::npos)
        << run.err;
    // The restart is the last command of a full run, so finding it in the log shows that the setup
    // went on to the end after usermod failed. The failure still shows in the exit code of 1.
    EXPECT_NE(machine.commandLog().find("systemctl restart portvxd.service"), std::string::npos);
}

TEST_F(Setup, AllowedResetsAreLeftOnAndNoSystemdMeansNoService) {
    // The same card, claimed with plain numbers: 6966 is 0x1b36 and 2 is 0x0002. With allowResets
    // on, neither the --no-reset helper in the rules nor the write to reset_method may appear.
    machine.claim(R"({"vendor": 6966, "devices": [2], "allowResets": true})");
    std::filesystem::remove_all(machine.root + "/run/systemd");
    // With neither --user nor SUDO_USER passed, the run still exits with 0 and only says that no
    // user was given.
    const ToolRun run = machine.run({"--dry-run"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("--no-reset"), std::string::npos);
    EXPECT_EQ(run.out.find("reset_method"), std::string::npos);
    EXPECT_EQ(run.out.find("systemctl"), std::string::npos);
    EXPECT_TRUE(inOrder(run.out, {"no user given (--user NAME)",
                                  "systemd is not running here: start portvxd as root"}));
}

TEST_F(Setup, StopsWhenNothingIsClaimedAndExplainsAMissingIommu) {
    // A vendor alone claims nothing, since the device list is empty. The run must end before it
    // plans any action, hence the check below that "would" does not occur in the output.
    machine.claim(R"({"vendor": "0x1b36", "devices": []})");
    const ToolRun unclaimed = machine.run({"--dry-run"});
    EXPECT_EQ(unclaimed.exitCode, 1);
    EXPECT_NE(unclaimed.err.find("nothing is claimed: set \"vendor\" and \"devices\""),
              std::string::npos);
    EXPECT_EQ(unclaimed.out.find("would"), std::string::npos);

    machine.claim(kClaim);
    // Both signs of an IOMMU go: the machine's list of groups and the card's own link to its
    // group.
    std::filesystem::remove_all(machine.sysfs + "/kernel/iommu_groups");
    std::filesystem::remove(device("/iommu_group"));
    const ToolRun noIommu = machine.run({"--dry-run"});
    // A missing IOMMU is explained to the user but is no failure of the setup.
    EXPECT_EQ(noIommu.exitCode, 0);
    EXPECT_TRUE(inOrder(noIommu.out, {"this machine has no IOMMU: turn on VT-d", "intel_iommu=on",
                                      "has no IOMMU group, so vfio-pci cannot"}));
    // The rules are still written for a later boot with the IOMMU on, but the card is not bound.
    EXPECT_NE(noIommu.out.find("70-portvx.rules"), std::string::npos);
    EXPECT_EQ(noIommu.out.find("would write \"vfio-pci\""), std::string::npos);
}

TEST(SetupManPage, NamesEveryOption) {
    const ToolRun help = runSetupTool({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::string page = FakeMachine::read(PORTVX_SOURCE_DIR "/packaging/man/portvx-setup.8");
    ASSERT_FALSE(page.empty());
    size_t at = 0;
    int options = 0;
    // Takes each option out of the help text in turn. The search goes on from the end of the
    // option just found, so the dashes inside a name are not taken for a new one.
    while ((at = help.out.find("--", at)) != std::string::npos) {
        // The name ends at the first character that is neither a lower-case letter nor a dash:
        // "--user NAME" gives "--user". For an option at the very end of the text this is npos, so
        // substr takes the rest and the next search ends the loop.
        const size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        const std::string option = help.out.substr(at, end - at);
        at = end;
        if (option == "--help")
            continue;
        ++options;
        std::string escaped;
        // The man page source writes a literal dash as "\-", so "--user" is looked up as
        // "\-\-user".
        for (const char c : option)
            escaped += c == '-' ? "\\-" : std::string(1, c);
        EXPECT_NE(page.find(escaped), std::string::npos) << option << " is not in portvx-setup.8";
    }
    // Guards the loop itself: if the help changed its form and no options were found, the checks
    // above would pass without testing anything.
    EXPECT_GE(options, 8);
}

}  // namespace
