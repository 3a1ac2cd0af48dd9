// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvxd's core: owns the configured cards for as long as it runs, publishes them in a hardware
// segment, hands each client the segment and, when it asks, the accesses of the cards it uses
// over its socket, and turns every card interrupt into the bench's own request hand-over.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "models/descriptions.h"

namespace portvx::detail {
struct Segment;
enum class CardAnswer : uint32_t;
}  // namespace portvx::detail

namespace portvx::daemon {

// The user a connected client runs as (SO_PEERCRED by default); tests put another lookup here to
// stand for several users.
using PeerUserLookup = std::function<uid_t(int fd)>;

struct DaemonOptions {
    detail::HardwareConfig config;
    std::string socketPath;        // empty: the default
    std::string group = "portvx";  // a socket the daemon makes belongs to it when it exists
    // How long start() tries again a card still held by the clients of an earlier daemon; one
    // still held after that is served busy and tried again on every tick until it opens.
    int busyRetryMs = 500;
    // A listening socket passed in by the service manager (-1: make one at socketPath).
    int listenFd = -1;
    PeerUserLookup peerUser;
    size_t connectionsPerUser = 64;
    int helloDeadlineMs = 2000;
};

class Daemon {
  public:
    Daemon(DaemonOptions options, DeviceLayer& layer);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Retires a segment an earlier daemon left, opens the configured cards, publishes the
    // segment and listens. Throws std::runtime_error.
    void start();
    // Serves clients and interrupts until stop().
    void run();
    // From any thread, also before start() has finished.
    void stop();
    bool stopRequested() const { return stopRequested_.load(); }
    // From any thread, while start() runs: true when start() is still opening cards (which may
    // take long: a card that does not answer, a busy one retried), and it then never publishes
    // anything, so the process may end at once. False once it publishes: start() then finishes
    // without waiting for anything, and a stop() already asked for ends run() at once, so that
    // the socket it made is removed.
    bool abandonStart();

    struct CardReport {
        std::string address;
        uint32_t deviceId = 0;
        std::string name;
        std::string note;
        uint32_t error = 0;
    };
    std::vector<CardReport> cards() const;

  private:
    struct Card;
    struct Client {
        uid_t uid = 0;
        pid_t pid = 0;                 // as the connection's credentials say
        uint64_t helloDeadlineNs = 0;  // 0: said hello
        uint32_t cardsHanded = 0;      // bit N: card N's fd was sent on this connection
    };

    void openCards();
    void openCard(const PciFunction& function);
    static bool wantsInterrupt(const Card& card);
    void takeDevice(Card& card, OpenResult opened);
    void openBusyCards();
    std::string stepOutside(const Card& card) const;
    void publishSegment();
    std::string segmentDefect();
    std::string defectUnderLock() const;
    void replaceDamagedSegment(const std::string& why);
    void abandonSegment();
    void listen();
    void bindInPlace(const std::string& path);
    void acceptClients();
    void pauseAccepting();
    void resumeAccepting();
    void serveClient(int fd);
    void welcome(int fd, Client& client);
    void refuseVersion(int fd, uint32_t version);
    void refuseConnection(int fd, bool userAtLimit) const;
    void grantCard(int fd, Client& client, uint32_t card);
    detail::CardAnswer answerFor(const Client& client, uint32_t card, int* cardFd) const;
    void dropClient(int fd);
    void dropAllClients();
    void handleInterrupt(size_t index);
    void clearSource(Card& card, int cardNumber, detail::Segment* traceTo);
    void tick();
    void repairCards();
    std::string holdersOf(Card& card);
    void watch(int fd);
    void shutDown();

    DaemonOptions options_;
    DeviceLayer& layer_;
    std::vector<std::unique_ptr<Card>> cards_;
    detail::Segment* segment_ = nullptr;
    int segmentFd_ = -1;
    // What this daemon wrote into each card's record, kept here: the segment is checked against
    // it, never the other way round.
    std::vector<std::vector<unsigned char>> published_;
    int mutexKind_ = 0;  // the lock's type as made: robust and process-shared
    int listenFd_ = -1;
    bool ownsSocketPath_ = false;
    bool acceptPaused_ = false;
    bool shortageLogged_ = false;  // until a connection is accepted again
    int epollFd_ = -1;
    int stopFd_ = -1;
    int tickFd_ = -1;
    std::map<int, Client> clients_;
    std::map<uid_t, size_t> connectionsByUser_;
    std::atomic<bool> stopRequested_{false};
    bool started_ = false;
    enum class StartPhase { Opening, Publishing, Abandoned };
    std::atomic<StartPhase> startPhase_{StartPhase::Opening};
};

// Makes the device layer from the configuration, the sysfs and dev roots and the value of the
// extra option, if any.
using LayerMaker = std::unique_ptr<DeviceLayer> (*)(const detail::HardwareConfig& config,
                                                    const std::string& sysfsRoot,
                                                    const std::string& devRoot,
                                                    const std::string& extra);

// portvxd's main, for the real layer and the tests' fake one: reads the options (--config,
// --socket, --sysfs, --dev, --group and, when named, one extra option), takes a socket the
// service manager passes, tells it when the daemon is ready, runs until SIGTERM or SIGINT.
int daemonMain(int argc, char** argv, LayerMaker makeLayer, const char* extraOption = nullptr,
               const char* extraHelp = nullptr, PeerUserLookup peerUser = nullptr);

}  // namespace portvx::daemon
