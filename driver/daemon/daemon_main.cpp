// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvxd's command line: options, signals, the loop.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "daemon.h"

namespace portvx::daemon {

namespace {

struct CommandLine {
    std::string config;
    std::string socket;
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string group = "portvx";
    std::string extra;
};

// SIGTERM and SIGINT stop the loop: taken by a thread of their own, so no handler runs inside
// the daemon's work. One that comes while the daemon is still opening its cards (a card that does
// not answer, a retry on a busy one) ends the process at once: nothing is published yet. One that
// comes later ends the loop as soon as it runs, and the daemon cleans up as after any stop.
std::thread stopOnSignals(Daemon& daemon, const sigset_t& signals) {
    return std::thread([&daemon, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        daemon.stop();
        if (daemon.abandonStart()) {
            std::fprintf(stderr, "portvxd: stopped while starting\n");
            std::_Exit(1);
        }
    });
}

// The listening socket the service manager passes (socket activation): fd 3 when LISTEN_PID is
// this process and LISTEN_FDS is 1; -1 otherwise.
int passedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::strtol(pid, nullptr, 10) != getpid() ||
        std::strtol(count, nullptr, 10) != 1)
        return -1;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return 3;
}

// Tells the service manager (Type=notify) what the daemon is doing: one datagram to
// NOTIFY_SOCKET, as its protocol says; nothing without one.
void notifyManager(const char* state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path, length);
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';  // an abstract name
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
           size);
    close(fd);
}

// A usage error as every PORTVX tool says one: a line on stderr, exit status 2 (CLI11's own
// codes and its second line would differ from tool to tool).
int usageError(std::string message) {
    for (char& c : message) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::fprintf(stderr, "portvxd: %s; run 'portvxd --help' for usage\n", message.c_str());
    return 2;
}

}  // namespace

int daemonMain(int argc, char** argv, LayerMaker makeLayer, const char* extraOption,
               const char* extraHelp, PeerUserLookup peerUser) {
    CLI::App app{"portvxd: serves the configured PCI digital I/O cards to every PORTVX program"};
    app.set_version_flag("--version", "portvxd " PORTVX_VERSION);
    CommandLine line;
    app.add_option("--config", line.config,
                   "configuration file (default: PORTVX_CONFIG, else /etc/portvx/portvx.conf)");
    app.add_option("--socket", line.socket, "socket path (default: /run/portvx/portvxd.sock)");
    app.add_option("--sysfs", line.sysfs, "sysfs root (default: /sys)");
    app.add_option("--dev", line.dev, "device root (default: /dev)");
    app.add_option("--group", line.group, "group given a socket the daemon makes itself");
    if (extraOption)
        app.add_option(extraOption, line.extra, extraHelp ? extraHelp : "");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }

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
        options.group = line.group;
        options.listenFd = passedSocket();
        options.peerUser = std::move(peerUser);
        std::unique_ptr<DeviceLayer> layer =
            makeLayer(options.config, line.sysfs, line.dev, line.extra);
        Daemon daemon(std::move(options), *layer);
        std::thread signalThread = stopOnSignals(daemon, signals);
        try {
            daemon.start();
            std::fprintf(stderr, "portvxd: serving %zu card(s)\n", daemon.cards().size());
            notifyManager("READY=1");
            daemon.run();
            notifyManager("STOPPING=1");
        } catch (...) {
            // Start or the loop failed: the process ends now, its signal thread with it.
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
