// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The helpers the udev rules run, and the refusal of every argument that could reach a path or a
// command.
#include "fake_machine.h"

namespace {

class SetupHelpers : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.claim(kClaim);
        machine.addFunction(kCard, "0x1b36", "0x0002", "serial", "5");
        machine.addFunction("0000:00:1f.0", "0x8086", "0x2918", "lpc_ich", "6");
    }
    FakeMachine machine;
};

TEST_F(SetupHelpers, GroupOfAClaimedCardIsPortvx) {
    EXPECT_EQ(machine.run({"--is-portvx-group", "5"}).exitCode, 0);
    EXPECT_EQ(machine.run({"--is-portvx-group", "6"}).exitCode, 1);   // another device only
    EXPECT_EQ(machine.run({"--is-portvx-group", "77"}).exitCode, 1);  // no such group
    // The claim of the environment counts as the file's does.
    EXPECT_EQ(machine.run({"--is-portvx-group", "6"}, {{"PORTVX_CLAIM", "8086:2918"}}).exitCode, 0);
    machine.claim("{}");
    EXPECT_EQ(machine.run({"--is-portvx-group", "5"}).exitCode, 1);
}

TEST_F(SetupHelpers, NoResetWritesANewlineToAClaimedCardOnly) {
    const ToolRun claimed = machine.run({"--no-reset", kCard});
    EXPECT_EQ(claimed.exitCode, 0) << claimed.err;
    EXPECT_EQ(FakeMachine::read(machine.device(kCard) + "/reset_method"), "\n");

    const ToolRun other = machine.run({"--no-reset", "0000:00:1f.0"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find("0000:00:1f.0 is not a claimed card"), std::string::npos);
    EXPECT_EQ(FakeMachine::read(machine.device("0000:00:1f.0") + "/reset_method"), "flr bus\n");
    EXPECT_EQ(machine.run({"--no-reset", "0000:00:09.0"}).exitCode, 1);  // not there
}

TEST_F(SetupHelpers, BindTakesTheCardFromItsDriverForVfio) {
    const ToolRun bind = machine.run({"--bind", kCard});
    EXPECT_EQ(bind.exitCode, 0) << bind.err;
    EXPECT_EQ(FakeMachine::read(machine.device(kCard) + "/driver_override"), "vfio-pci");
    EXPECT_EQ(FakeMachine::read(machine.sysfs + "/bus/pci/drivers/serial/unbind"), kCard);
    EXPECT_EQ(FakeMachine::read(machine.sysfs + "/bus/pci/drivers_probe"), kCard);
    EXPECT_EQ(machine.run({"--bind", "0000:00:1f.0"}).exitCode, 1);
    EXPECT_EQ(FakeMachine::read(machine.sysfs + "/bus/pci/drivers/lpc_ich/unbind"), "");
}

// A card behind a host bridge with a wider PCI domain: portvxd serves it, so the setup binds it.
TEST_F(SetupHelpers, BindTakesACardInAWideDomain) {
    const std::string wide = "10000:e1:00.0";
    machine.addFunction(wide, "0x1b36", "0x0002", "serial", "7");
    const ToolRun bind = machine.run({"--bind", wide});
    EXPECT_EQ(bind.exitCode, 0) << bind.err;
    EXPECT_EQ(FakeMachine::read(machine.device(wide) + "/driver_override"), "vfio-pci");
    EXPECT_EQ(machine.run({"--is-portvx-group", "7"}).exitCode, 0);
}

// Every value that is not exactly a group number, a PCI address or an existing user is refused
// (exit 2) before anything is read or written through it.
TEST_F(SetupHelpers, HostileArgumentsAreRefused) {
    struct Case {
        const char* option;
        const char* value;
    };
    const Case cases[] = {
        {"--is-portvx-group", "../5"},
        {"--is-portvx-group", "5;reboot"},
        {"--is-portvx-group", "5 6"},
        {"--is-portvx-group", "-1"},
        {"--is-portvx-group", "5/devices"},
        {"--is-portvx-group", "12345678901"},
        {"--is-portvx-group", ""},
        {"--no-reset", "../../../etc/passwd"},
        {"--no-reset", "0000:00:04.0/../x"},
        {"--no-reset", "0000:00:04.0;ls"},
        {"--no-reset", "0000:00:04.0 "},
        {"--no-reset", "0000:00:4.0"},
        {"--no-reset", "0000:00:04.8"},
        {"--no-reset", "0000:00:04.0\n"},
        {"--bind", "0000:00:04.0 0000:00:1f.0"},
        {"--bind", "$(reboot)"},
        {"--bind", "0000:00:04.0`id`"},
        {"--user", "../root"},
        {"--user", "alice;id"},
        {"--user", "al ice"},
        {"--user", "-rf"},
        {"--user", "alice\nroot"},
        {"--user", "nosuchuser"},
        {"--user", ""},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(std::string(refused.option) + " '" + refused.value + "'");
        std::vector<std::string> arguments{refused.option, refused.value};
        if (std::string(refused.option) == "--user")
            arguments.push_back("--dry-run");
        const ToolRun run = machine.run(arguments);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_EQ(run.out.find("would"), std::string::npos) << run.out;
    }
    EXPECT_EQ(FakeMachine::read(machine.device(kCard) + "/reset_method"), "flr bus\n");
    EXPECT_EQ(FakeMachine::read(machine.device(kCard) + "/driver_override"), "(null)\n");
}

}  // namespace
