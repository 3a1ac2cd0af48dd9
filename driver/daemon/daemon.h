// portvxd's core: owns the configured cards for as long as it runs, publishes them in a hardware
// segment, hands each client the segment and the card accesses over its socket, and turns every
// card interrupt into the bench's own request hand-over.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "models/descriptions.h"

namespace portvx::detail {
struct Segment;
}

namespace portvx::daemon {

struct DaemonOptions {
    detail::HardwareConfig config;
    std::string socketPath;        // empty: the default
    std::string segmentPath;       // empty: the default
    std::string group = "portvx";  // socket and segment belong to it when it exists
    // How long a card still held by the clients of an earlier daemon is tried again.
    int busyRetryMs = 3000;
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
    // From any thread.
    void stop();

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
    struct Client;

    void openCards();
    void openCard(const PciFunction& function);
    void retireEarlierSegment();
    void publishSegment();
    void listen();
    void acceptClient();
    void serveClient(int fd);
    void dropClient(int fd);
    void handleInterrupt(size_t index);
    void watch(int fd);
    void shutDown();

    DaemonOptions options_;
    DeviceLayer& layer_;
    std::vector<std::unique_ptr<Card>> cards_;
    detail::Segment* segment_ = nullptr;
    int segmentFd_ = -1;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int stopFd_ = -1;
    std::vector<int> clients_;
    bool started_ = false;
};

// Makes the device layer from the configuration, the sysfs and dev roots and the value of the
// extra option, if any.
using LayerMaker = std::unique_ptr<DeviceLayer> (*)(const detail::HardwareConfig& config,
                                                    const std::string& sysfsRoot,
                                                    const std::string& devRoot,
                                                    const std::string& extra);

// portvxd's main, for the real layer and the tests' fake one: reads the options (--config,
// --socket, --segment, --sysfs, --dev, --group and, when named, one extra option), runs until
// SIGTERM or SIGINT.
int daemonMain(int argc, char** argv, LayerMaker makeLayer, const char* extraOption = nullptr,
               const char* extraHelp = nullptr);

}  // namespace portvx::daemon
