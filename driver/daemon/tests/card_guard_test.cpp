// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon putting back what a client holding a card's VFIO device file changed, against a
// card that behaves as vfio-pci does: INTx signals the one eventfd it is routed to and masks
// itself, the command register's INTx-disable bit keeps it from signalling, a loopback trigger
// signals the routed eventfd, and with MSI on INTx can be neither routed nor looped back.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>

#include "card_guard.h"

namespace {

using portvx::daemon::CardControls;
using portvx::daemon::CardGuard;
using portvx::daemon::kCommandIntxDisable;
using portvx::daemon::kCommandIo;
using portvx::daemon::kCommandMaster;
using portvx::daemon::kCommandMemory;

constexpr uint16_t kCommandSerr = 0x0100;

class Fd {
  public:
    Fd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Fd() { close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    uint64_t take() const {
        uint64_t count = 0;
        return read(fd_, &count, sizeof count) == sizeof count ? count : 0;
    }

  private:
    int fd_;
};

void signal(int fd) {
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

class EmulatedCard : public CardControls {
  public:
    explicit EmulatedCard(int daemonFd) : daemonFd_(daemonFd), routedTo(daemonFd) {}

    bool readCommand(uint16_t* value) override {
        *value = command;
        return true;
    }
    bool writeCommand(uint16_t value) override {
        command = value;
        fire();
        return true;
    }
    bool loopback() override {
        if (routedTo < 0 || msi)
            return false;
        if (!intxDisabled())
            signal(routedTo);
        return true;
    }
    bool routeToDaemon() override {
        if (msi)
            return false;
        routedTo = daemonFd_;
        fire();
        return true;
    }
    bool unmask() override {
        masked = false;
        fire();
        return true;
    }

    bool switchIntxOff() override {
        const bool wasOn = routedTo >= 0;
        routedTo = -1;
        return wasOn;
    }
    std::string disableMessageInterrupts() override {
        const bool wasOn = msi;
        msi = false;
        return wasOn ? "MSI" : "";
    }

    // The card's source, as a level: it signals whenever the line is open.
    void raise() {
        raised = true;
        fire();
    }

    uint16_t command = kCommandIo;
    bool masked = false;
    bool raised = false;
    bool msi = false;  // on only after INTx was switched off, as VFIO has it

  private:
    bool intxDisabled() const { return (command & kCommandIntxDisable) != 0; }
    void fire() {
        if (!raised || masked || intxDisabled() || routedTo < 0 || msi)
            return;
        masked = true;
        signal(routedTo);
    }

    int daemonFd_;

  public:
    int routedTo;
};

struct Attack {
    const char* what;
    std::function<void(EmulatedCard&, int clientFd)> attack;
    const char* said;  // part of what the repair says; "" when there is nothing to say
};

TEST(CardGuard, WhatAClientChangedIsPutBackAndTheNextInterruptReachesTheDaemon) {
    const Attack attacks[] = {
        {"nothing changed", [](EmulatedCard&, int) {}, ""},
        {"I/O decoding off and INTx disabled in the command register",
         [](EmulatedCard& card, int) { card.command = kCommandIntxDisable | kCommandSerr; },
         "the command register read 0x0500 (I/O decoding off, SERR# on, INTx disable on), set "
         "back to 0x0001"},
        {"bus mastering and memory decoding on",
         [](EmulatedCard& card, int) { card.command |= kCommandMaster | kCommandMemory; },
         "the command register read 0x0007 (memory decoding on, bus mastering on), set back to "
         "0x0001"},
        {"INTx routed to the client's eventfd, its interrupt taken there",
         [](EmulatedCard& card, int clientFd) {
             card.routedTo = clientFd;
             card.raise();
         },
         "the interrupt was routed elsewhere, routed back"},
        {"INTx switched off", [](EmulatedCard& card, int) { card.routedTo = -1; },
         "the interrupt was routed elsewhere, routed back"},
        {"INTx switched off and MSI on",
         [](EmulatedCard& card, int) {
             card.routedTo = -1;
             card.msi = true;
         },
         "MSI was switched on, switched off; the interrupt was routed elsewhere, routed back"},
        {"the line masked", [](EmulatedCard& card, int) { card.masked = true; }, ""},
        {"all at once",
         [](EmulatedCard& card, int clientFd) {
             card.routedTo = clientFd;
             card.raise();
             card.command = kCommandIntxDisable | kCommandMaster;
         },
         "set back to 0x0001; the interrupt was routed elsewhere, routed back"},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        Fd daemon;
        Fd client;
        EmulatedCard card(daemon.get());
        CardGuard guard(card, true);
        attack.attack(card, client.get());
        const uint64_t clientCount = client.take();

        const std::string said = guard.repair(card, daemon.get());

        if (*attack.said == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(attack.said), std::string::npos) << said;
        client.take();  // the probe's loopback signalled it
        EXPECT_EQ(card.command, kCommandIo);
        EXPECT_FALSE(card.msi);
        // A source the client left raised reaches the daemon now; then it is cleared and the line
        // unmasked, as the daemon does, and the next interrupt reaches the daemon too.
        EXPECT_EQ(daemon.take() > 0, card.raised) << "client had " << clientCount;
        card.raised = false;
        card.unmask();
        card.raise();
        EXPECT_EQ(daemon.take(), 1u);
        EXPECT_EQ(client.take(), 0u) << "the client still gets the card's interrupts";
        EXPECT_EQ(guard.repair(card, daemon.get()), "") << "a second look finds nothing";
    }
}

// The daemon keeps the bits it has no reason to change as it found them, and puts back a change
// of any of them, while memory decoding and bus mastering go off at open.
TEST(CardGuard, TheCommandRegisterIsKeptAsTheDaemonSetItAtOpen) {
    Fd daemon;
    EmulatedCard card(daemon.get());
    card.command = kCommandIo | kCommandMemory | kCommandMaster | kCommandSerr | 0x0040;
    CardGuard guard(card, true);
    EXPECT_EQ(card.command, kCommandIo | kCommandSerr | 0x0040);
    EXPECT_EQ(guard.repair(card, daemon.get()), "");
    card.command = kCommandIo | kCommandMaster;
    EXPECT_EQ(guard.repair(card, daemon.get()),
              "the command register read 0x0005 (bus mastering on, parity error response off, "
              "SERR# off), set back to 0x0141");
    EXPECT_EQ(card.command, kCommandIo | kCommandSerr | 0x0040);
}

TEST(CardGuard, AnInterruptWaitingForTheDaemonIsStillCountedAfterTheProbe) {
    Fd daemon;
    EmulatedCard card(daemon.get());
    CardGuard guard(card, true);
    card.raise();  // signalled and masked; the daemon's loop has not handled it yet
    EXPECT_EQ(guard.repair(card, daemon.get()), "");
    EXPECT_GE(daemon.take(), 1u);
    EXPECT_TRUE(card.masked);
}

// A card run without interrupts keeps its INTx-disable bit as found, and no interrupt a client
// switches on stays on.
TEST(CardGuard, ACardWithoutInterruptsKeepsEveryInterruptOff) {
    Fd client;
    EmulatedCard card(-1);
    card.routedTo = -1;
    card.command = kCommandIntxDisable;
    CardGuard guard(card, false);
    EXPECT_EQ(card.command, kCommandIo | kCommandIntxDisable);
    card.command = kCommandMaster;
    card.routedTo = client.get();
    EXPECT_EQ(guard.repair(card, -1),
              "the command register read 0x0004 (I/O decoding off, bus mastering on, INTx disable "
              "off), set back to 0x0401; INTx was switched on, switched off");
    EXPECT_EQ(card.routedTo, -1);
    card.msi = true;
    EXPECT_EQ(guard.repair(card, -1), "MSI was switched on, switched off");
    EXPECT_EQ(guard.repair(card, -1), "");
}

}  // namespace
