// --check on fake machines: one line per missing piece, exit 0 only when all is ready.
#include <functional>

#include "fake_machine.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SetupCheck, ReadyMachineHasNothingMissing) {
    FakeMachine machine;
    makeReady(machine);
    const ToolRun check = machine.run({"--check", "--user", "alice"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_FALSE(has(check.out, "missing:")) << check.out;
    for (const char* line :
         {"ok: the IOMMU is on (2 groups)", "ok: card 0000:00:04.0 (1b36:0002) found",
          "bound to vfio-pci, IOMMU group 5", "belongs to group portvx, mode 0660",
          "ok: user alice is in group portvx", "ok: resets of card 0000:00:04.0",
          "ok: portvxd is running", "ok: udev rules for the claimed cards are installed"})
        EXPECT_TRUE(has(check.out, line)) << line << "\n" << check.out;
}

struct Fault {
    const char* name;
    std::function<void(FakeMachine&)> apply;
    std::string missing;  // the line --check must print
};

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
        {"node of another group", [](FakeMachine& m) { m.portvxGroup(getegid() + 1, "alice"); },
         "/dev/vfio/5 belongs to group " + std::to_string(getegid()) + ", not portvx"},
        {"node without group access", [](FakeMachine& m) { m.groupNode("5", 0600); },
         "/dev/vfio/5 has mode 0600, so group portvx cannot open it"},
        {"node absent", [](FakeMachine& m) { std::filesystem::remove(m.root + "/dev/vfio/5"); },
         "/dev/vfio/5 does not exist"},
        {"user not in group", [](FakeMachine& m) { m.portvxGroup(getegid(), ""); },
         "missing: user alice is not in group portvx: run portvx-setup --user alice as root"},
        {"no group portvx", [](FakeMachine& m) { FakeMachine::write(m.etc + "/group", ""); },
         "missing: group portvx does not exist"},
        {"resets on",
         [](FakeMachine& m) { FakeMachine::write(m.device(kCard) + "/reset_method", "flr\n"); },
         "is reset on every first open and last close (flr)"},
        {"claim changed since setup",
         [](FakeMachine& m) {
             m.claim(R"({"vendor": "0x1b36", "devices": ["0x0002", "0x0003"]})");
         },
         "70-portvx.rules) are out of date"},
        {"daemon stopped",
         [](FakeMachine& m) {
             close(m.listener);
             m.listener = -1;
         },
         "missing: portvxd is not running"},
    };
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

TEST(SetupCheck, UnusableConfigurationIsMissingNotACrash) {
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
        EXPECT_EQ(machine.run({"--dry-run", "--user", "alice"}).exitCode, 2);
    }
}

TEST(SetupCheck, ClaimComesFromTheEnvironmentOrTheShippedDefault) {
    FakeMachine machine;
    const ToolRun shipped =
        machine.run({"--check"}, {{"PORTVX_CONFIG", PORTVX_SOURCE_DIR "/packaging/portvx.conf"}});
    EXPECT_EQ(shipped.exitCode, 1);
    EXPECT_TRUE(has(shipped.out, "missing: nothing is claimed")) << shipped.out << shipped.err;

    const ToolRun overridden = machine.run({"--check"}, {{"PORTVX_CLAIM", "1B36:2,0003"}});
    EXPECT_TRUE(has(overridden.out, "ok: claimed: vendor 1b36, devices 0002,0003 (PORTVX_CLAIM)"))
        << overridden.out;
    const ToolRun bad = machine.run({"--check"}, {{"PORTVX_CLAIM", "1b36:0002;reboot"}});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(has(bad.out, "(expected VVVV:DDDD[,DDDD...] in hex)")) << bad.out;
}

}  // namespace
