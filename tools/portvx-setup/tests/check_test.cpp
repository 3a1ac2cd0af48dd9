// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// --check on fake machines: one line per missing piece, exit 0 only when all is ready.
#include <functional>

#include "fake_machine.h"

namespace {

// Plain substring search, case-sensitive and not tied to a line, so an expected text may be the
// middle of a printed line and leave out its "ok:" or "missing:" prefix.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The real setup runs inside makeReady, so the udev rules that --check compares here were written
// by the tool itself and need no copy in the test.
TEST(SetupCheck, ReadyMachineHasNothingMissing) {
    FakeMachine machine;
    makeReady(machine);
    const ToolRun check = machine.run({"--check", "--user", "alice"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_FALSE(has(check.out, "missing:")) << check.out;
    // The count of 2 groups comes from makeReady: group 5 holds the claimed card and group 6 an
    // unrelated function. A further function with its own group in makeReady would change this
    // line.
    for (const char* line :
         {"ok: the IOMMU is on (2 groups)", "ok: card 0000:00:04.0 (1b36:0002) found",
          "bound to vfio-pci, IOMMU group 5", "/dev/vfio/5 belongs to portvxd, mode 0600",
          "ok: user alice is in group portvx", "ok: resets of card 0000:00:04.0",
          "ok: portvxd is running", "ok: udev rules for the claimed cards are installed"})
        EXPECT_TRUE(has(check.out, line)) << line << "\n" << check.out;
}

// One way to spoil a ready machine. The edit runs after makeReady, so it stands for something that
// changed once the setup was done.
struct Fault {
    const char* name;
    std::function<void(FakeMachine&)> apply;
    std::string missing;  // the line --check must print
};

// The exit code and the named line are checked, but other "missing:" lines are allowed, since one
// fault can take away what a later requirement rests on.
TEST(SetupCheck, EachMissingPieceIsNamed) {
    const Fault faults[] = {
        {"no IOMMU",
         [](FakeMachine& m) { std::filesystem::remove_all(m.sysfs + "/kernel/iommu_groups"); },
         "missing: no IOMMU: turn on VT-d (Intel) or AMD-Vi (AMD)"},
        {"card missing", [](FakeMachine& m) { std::filesystem::remove_all(m.device(kCard)); },
         "missing: no claimed card (vendor 1b36, devices 0002) is in this machine"},
        {"card without group",
         [](FakeMachine& m) { std::filesystem::remove(m.device(kCard) + "/iommu_group"); },
         "card 0000:00:04.0 (1b36:0002) has no IOMMU group: turn on VT-d"},
        {"another driver", [](FakeMachine& m) { m.bindTo(kCard, "serial"); },
         "card 0000:00:04.0 (1b36:0002) is bound to serial, not vfio-pci"},
        {"no driver", [](FakeMachine& m) { std::filesystem::remove(m.device(kCard) + "/driver"); },
         "is bound to no driver, not vfio-pci"},
        {"node of another user", [](FakeMachine& m) { m.serviceUser(geteuid() + 1); },
         "/dev/vfio/5 belongs to user " + std::to_string(geteuid()) + ", not portvxd"},
        {"node open to group portvx", [](FakeMachine& m) { m.groupNode("5", 0660); },
         "/dev/vfio/5 has mode 0660, not 0600 (portvxd alone)"},
        {"node absent", [](FakeMachine& m) { std::filesystem::remove(m.root + "/dev/vfio/5"); },
         "/dev/vfio/5 does not exist"},
        {"user not in group", [](FakeMachine& m) { m.portvxGroup(getegid(), ""); },
         "missing: user alice is not in group portvx: run portvx-setup --user alice as root"},
        {"no group portvx", [](FakeMachine& m) { FakeMachine::write(m.etc + "/group", ""); },
         "missing: group portvx does not exist"},
        {"resets on",
         [](FakeMachine& m) { FakeMachine::write(m.device(kCard) + "/reset_method", "flr\n"); },
         "is reset on every first open and last close (flr)"},
        {"kernel without reset_method",
         [](FakeMachine& m) {
             // The order of these two lines is free, but both are needed. With reset present the
             // card can still be reset while nothing allows choosing the method; with neither file
             // the card would count as having no reset to stop, which is a ready state.
             std::filesystem::remove(m.device(kCard) + "/reset_method");
             FakeMachine::write(m.device(kCard) + "/reset", "");
         },
         "missing: card 0000:00:04.0 (1b36:0002): this kernel cannot stop vfio-pci's resets"},
        {"claim changed since setup",
         [](FakeMachine& m) {
             // The card, device 0002, still matches the wider claim and is still found. What no
             // longer fits is the rules file, which makeReady had the setup write for device 0002
             // alone.
             m.claim(R"({"vendor": "0x1b36", "devices": ["0x0002", "0x0003"]})");
         },
         "70-portvx.rules) are out of date"},
        {"daemon stopped",
         [](FakeMachine& m) {
             // Closing the listener leaves the socket file in place, so the path still exists but
             // nobody answers a connection to it.
             close(m.listener);
             // The destructor closes a listener that is not negative; without this reset it would
             // close the same descriptor number a second time.
             m.listener = -1;
         },
         "missing: portvxd is not running"},
    };
    // A new machine for each fault keeps the faults from adding up; its destructor removes the
    // whole tree at the end of the pass.
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        FakeMachine machine;
        makeReady(machine);
        fault.apply(machine);
        const ToolRun check = machine.run({"--check", "--user", "alice"});
        EXPECT_EQ(check.exitCode, 1);
        EXPECT_TRUE(has(check.out, fault.missing)) << check.out;
    }
}

// A function the kernel knows no way to reset (neither reset_method nor reset in sysfs, as QEMU's
// PCI serial card) has no reset to stop: ready, and the setup writes nothing for it.
TEST(SetupCheck, ACardWithoutAResetMethodHasNoResetToStop) {
    FakeMachine machine;
    makeReady(machine);
    // addFunction writes reset_method but no reset file, so this one removal leaves the card with
    // neither.
    std::filesystem::remove(machine.device(kCard) + "/reset_method");
    const ToolRun check = machine.run({"--check", "--user", "alice"});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_TRUE(has(check.out, "ok: card 0000:00:04.0 (1b36:0002) has no reset method"))
        << check.out;
    // A dry run prints its planned actions, so the lack of "reset_method" in the output shows that
    // no write to it is planned.
    const ToolRun setup = machine.run({"--dry-run", "--user", "alice"});
    EXPECT_EQ(setup.err.find("cannot stop"), std::string::npos) << setup.err;
    EXPECT_EQ(setup.out.find("reset_method"), std::string::npos) << setup.out;
}

// A station configured for port I/O ("portIo": true) needs no IOMMU: its cards, bound to no
// driver, are the service's by port I/O. What it does need is still checked.
TEST(SetupCheck, APortIoStationPassesWithoutAnIommu) {
    // Does the work of makeReady for a station without VFIO: there is no group node, and the setup
    // runs last because it needs the claim, the card and alice's group in place. The lambda
    // returns no value, as ASSERT_EQ requires; a failure leaves the lambda but not the test.
    const auto portIoStation = [](FakeMachine& m) {
        m.claim(R"({"vendor": "0x1b36", "devices": ["0x0002"], "portIo": true})");
        std::filesystem::remove_all(m.sysfs + "/kernel/iommu_groups");
        // The empty driver and group leave out both links, which is how sysfs shows an unbound
        // card on a machine without an IOMMU.
        m.addFunction(kCard, "0x1b36", "0x0002", "", "");
        m.portvxGroup(getegid(), "alice");
        m.serveSocket();
        ASSERT_EQ(m.run({"--user", "alice"}).exitCode, 0);
    };
    struct Station {
        const char* name;
        std::function<void(FakeMachine&)> change;
        int exitCode;
        std::string line;
    };
    // The last station drops "portIo" after the setup ran. The machine is otherwise the same as in
    // the ready case, so the missing IOMMU counts again and shows that the setting alone excuses
    // it.
    const Station stations[] = {
        {"ready", [](FakeMachine&) {}, 0,
         "ok: card 0000:00:04.0 (1b36:0002) has no driver and no IOMMU group: portvxd reaches "
         "the claimed cards by port I/O"},
        {"kernel lockdown file without lockdown",
         [](FakeMachine& m) {
             // The kernel lists all modes and puts brackets around the active one. Here
             // "integrity" appears but is not selected, so looking for the bare word would wrongly
             // report a lockdown.
             FakeMachine::write(m.sysfs + "/kernel/security/lockdown",
                                "[none] integrity confidentiality\n");
         },
         0, "ok: the kernel is not locked down"},
        {"card held by another driver", [](FakeMachine& m) { m.bindTo(kCard, "serial"); }, 1,
         "missing: card 0000:00:04.0 (1b36:0002) is bound to serial, which holds its ports"},
        {"kernel in lockdown",
         [](FakeMachine& m) {
             // The same words as in the unlocked case with the brackets moved: the mode in
             // brackets, integrity, is the one the expected line names.
             FakeMachine::write(m.sysfs + "/kernel/security/lockdown",
                                "none [integrity] confidentiality\n");
         },
         1, "missing: the kernel is locked down (integrity), which refuses port I/O"},
        {"port I/O not configured",
         [](FakeMachine& m) { m.claim(R"({"vendor": "0x1b36", "devices": ["0x0002"]})"); }, 1,
         "missing: no IOMMU: turn on VT-d"},
    };
    for (const Station& station : stations) {
        SCOPED_TRACE(station.name);
        FakeMachine machine;
        portIoStation(machine);
        station.change(machine);
        const ToolRun check = machine.run({"--check", "--user", "alice"});
        EXPECT_EQ(check.exitCode, station.exitCode) << check.out << check.err;
        EXPECT_TRUE(has(check.out, station.line)) << check.out;
        // A station that passes must also print no "missing:" line at all and say outright that it
        // does without an IOMMU; for the failing ones the expected line is enough.
        if (station.exitCode == 0) {
            EXPECT_FALSE(has(check.out, "missing:")) << check.out;
            EXPECT_TRUE(has(check.out, "ok: no IOMMU, and none is needed")) << check.out;
        }
    }
}

TEST(SetupCheck, UnusableConfigurationIsMissingNotACrash) {
    // One defect per entry: text that is not JSON, an array at the top level, a vendor of 0x10000
    // (65536, one above the 16-bit maximum 0xffff), a string where devices needs an array, and a
    // string where allowResets needs a boolean.
    const char* const configs[] = {
        "{not json",
        R"(["vendor"])",
        R"({"vendor": "0x10000", "devices": ["0x0002"]})",
        R"({"vendor": "0x1b36", "devices": "0x0002"})",
        R"({"vendor": "0x1b36", "devices": ["0x0002"], "allowResets": "no"})",
    };
    for (const char* config : configs) {
        SCOPED_TRACE(config);
        FakeMachine machine;
        machine.claim(config);
        const ToolRun check = machine.run({"--check"});
        EXPECT_EQ(check.exitCode, 1);
        EXPECT_TRUE(has(check.out, "missing: a usable configuration: ")) << check.out;
        // The same configuration gives two exit codes: --check reports it as something missing
        // (1), while the setup refuses to start from it (2). The user alice is in the fake passwd
        // file, so her name is not the cause.
        EXPECT_EQ(machine.run({"--dry-run", "--user", "alice"}).exitCode, 2);
    }
}

TEST(SetupCheck, ClaimComesFromTheEnvironmentOrTheShippedDefault) {
    FakeMachine machine;
    // The machine has no portvx.conf of its own, so the claim can come from nowhere but the
    // variables passed to each run.
    const ToolRun shipped =
        machine.run({"--check"}, {{"PORTVX_CONFIG", PORTVX_SOURCE_DIR "/packaging/portvx.conf"}});
    EXPECT_EQ(shipped.exitCode, 1);
    EXPECT_TRUE(has(shipped.out, "missing: nothing is claimed")) << shipped.out << shipped.err;

    // The claim is printed in normal form, lower case and padded to four digits: "1B36:2,0003"
    // becomes vendor 1b36, devices 0002,0003. The exit code is not checked, as this bare machine
    // has no such card.
    const ToolRun overridden = machine.run({"--check"}, {{"PORTVX_CLAIM", "1B36:2,0003"}});
    EXPECT_TRUE(has(overridden.out, "ok: claimed: vendor 1b36, devices 0002,0003 (PORTVX_CLAIM)"))
        << overridden.out;
    // The text starts with a valid claim, but what follows it spoils the whole value; the valid
    // part is not used on its own.
    const ToolRun bad = machine.run({"--check"}, {{"PORTVX_CLAIM", "1b36:0002;reboot"}});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(has(bad.out, "(expected VVVV:DDDD[,DDDD...] in hex)")) << bad.out;
}

// What an owner meets on a machine set up in part: every missing piece at once, the cards worth
// claiming with their vendor IDs, and a socket the user may not see told apart from no daemon.
TEST(SetupCheck, MachineStatesAsAnOwnerMeetsThem) {
    struct State {
        const char* name;
        std::function<void(FakeMachine&)> make;
        bool asNobody;
        std::vector<std::string> lines;  // each printed
    };
    const std::vector<State> states{
        {"fresh install with a catalogue card",
         [](FakeMachine& m) {
             // Matches the catalogue by device ID while nothing is claimed, so it may be suggested
             // but does not count as found. The expected line gives the IDs in the form the
             // configuration file takes.
             m.addFunction("0000:00:05.0", "0x1b37", "0x0c50", "", "7");
             m.addFunction("0000:00:1f.0", "0x8086", "0x2918", "lpc_ich", "6");
         },
         false,
         {"missing: nothing is claimed",
          "candidate: card 0000:00:05.0 (1b37:0c50) has the device ID of VX-P24 Parallel DIO: "
          "to claim it, \"vendor\": \"0x1b37\", \"devices\": [\"0x0c50\"]",
          "missing: group portvx does not exist", "missing: portvxd is not running"}},
        {"claimed card absent",
         [](FakeMachine& m) {
             makeReady(m);
             std::filesystem::remove_all(m.device(kCard));
             m.addFunction("0000:00:06.0", "0x1b37", "0x0c50", "", "7");
         },
         false,
         {"missing: no claimed card (vendor 1b36, devices 0002) is in this machine",
          "candidate: card 0000:00:06.0 (1b37:0c50) has the device ID of VX-P24"}},
        {"socket the user may not see",
         [](FakeMachine& m) {
             // Must come before the chmod calls, since it creates the socket in the folder that is
             // closed below and runs the setup on the tree.
             makeReady(m);
             // mkdtemp makes the folder with mode 0700, which would stop user nobody at the top.
             // Opening it leaves run/portvx as the one place where access fails.
             chmod(m.dir.c_str(), 0755);
             // Mode 0 also shuts out the owner, so the case still holds when the tests do not run
             // as root and asNobody changes nothing.
             chmod((m.root + "/run/portvx").c_str(), 0);
         },
         true,
         {"missing: portvxd's socket", "cannot be reached: you are not in group portvx"}},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        FakeMachine machine;
        state.make(machine);
        const ToolRun check = machine.run({"--check", "--user", "alice"}, {}, state.asNobody);
        EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
        for (const std::string& line : state.lines)
            EXPECT_TRUE(has(check.out, line)) << line << "\n" << check.out;
        // Checked just for the run as nobody: the fresh install rightly prints this text, as no
        // socket was ever made there.
        EXPECT_FALSE(has(check.out, "portvxd is not running") && state.asNobody) << check.out;
    }
}

// Installed as portvx-check on every user's PATH, the tool only checks.
TEST(SetupCheck, UnderTheNamePortvxCheckItOnlyChecks) {
    FakeMachine machine;
    makeReady(machine);
    const std::string link = machine.dir + "/portvx-check";
    // runSetupTool passes this path as argv[0] too, so the tool sees the link's name although the
    // same program runs.
    std::filesystem::create_symlink(PORTVX_SETUP_TOOL, link);
    // There is no --check here; the name alone must select that mode. machine.run cannot take
    // another program name, so the test adds the path options by hand.
    std::vector<std::string> arguments{"--user", "alice"};
    for (const std::string& path : machine.paths())
        arguments.push_back(path);
    const ToolRun check = runSetupTool(arguments, {}, false, link);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_TRUE(has(check.out, "ok: portvxd is running")) << check.out;
    arguments.push_back("--dry-run");
    const ToolRun refused = runSetupTool(arguments, {}, false, link);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(has(refused.err, "portvx-check: --dry-run is portvx-setup's (as root)"))
        << refused.err;
    // Compared in full, unlike the refusal above, so the message must be a single line that uses
    // the link's name both as prefix and in the usage hint.
    const ToolRun unknown = runSetupTool({"--no-such-option"}, {}, false, link);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err,
              "portvx-check: The following argument was not expected: "
              "--no-such-option; run 'portvx-check --help' for usage\n");
}

}  // namespace
