// portvxd's command line: options, signals, the loop.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <thread>

#include "daemon.h"
#include "portvx/bench.h"

namespace portvx::daemon {

namespace {

struct CommandLine {
    std::string config;
    std::string socket;
    std::string segment;
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string group = "portvx";
    std::string extra;
};

// SIGTERM and SIGINT stop the loop: taken by a thread of their own, so no handler runs inside
// the daemon's work.
std::thread stopOnSignals(Daemon& daemon, const sigset_t& signals) {
    return std::thread([&daemon, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        daemon.stop();
    });
}

}  // namespace

int daemonMain(int argc, char** argv, LayerMaker makeLayer, const char* extraOption,
               const char* extraHelp) {
    CLI::App app{"portvxd: serves the configured PCI digital I/O cards to every PORTVX program"};
    app.set_version_flag("--version", "portvxd " PORTVX_VERSION);
    CommandLine line;
    app.add_option("--config", line.config,
                   "configuration file (default: PORTVX_CONFIG, else /etc/portvx/portvx.conf)");
    app.add_option("--socket", line.socket, "socket path (default: /run/portvx/portvxd.sock)");
    app.add_option("--segment", line.segment, "segment file (default: /dev/shm/portvx.hardware)");
    app.add_option("--sysfs", line.sysfs, "sysfs root (default: /sys)");
    app.add_option("--dev", line.dev, "device root (default: /dev)");
    app.add_option("--group", line.group, "group given the socket and the segment");
    if (extraOption)
        app.add_option(extraOption, line.extra, extraHelp ? extraHelp : "");
    CLI11_PARSE(app, argc, argv);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        DaemonOptions options;
        options.config =
            detail::loadConfig(line.config.empty() ? detail::configPath() : line.config);
        options.socketPath = line.socket;
        options.segmentPath = line.segment;
        options.group = line.group;
        std::unique_ptr<DeviceLayer> layer =
            makeLayer(options.config, line.sysfs, line.dev, line.extra);
        Daemon daemon(std::move(options), *layer);
        daemon.start();
        std::fprintf(stderr, "portvxd: serving %zu card(s)\n", daemon.cards().size());
        std::thread signalThread = stopOnSignals(daemon, signals);
        try {
            daemon.run();
        } catch (...) {
            // The loop failed: the process ends now, its signal thread with it.
            signalThread.detach();
            throw;
        }
        // The loop ended by a signal: the thread has returned.
        signalThread.join();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "portvxd: %s\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace portvx::daemon
