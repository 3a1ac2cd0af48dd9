// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvxd over a bench: the cards of the bench named by --bench stand in for real ones.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "daemon.h"
#include "fake_layer.h"
#include "register_files.h"

namespace {

std::unique_ptr<portvx::daemon::DeviceLayer> makeFake(const portvx::detail::HardwareConfig& config,
                                                      const std::string&, const std::string&,
                                                      const std::string& bench) {
    return portvx::daemon::testing::makeBenchLayer(bench, config.vendorId);
}

// The tests run as one user: a client whose environment holds PORTVX_TEST_PEER_UID=N counts as
// user N, any other as the user it runs as.
uid_t peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return static_cast<uid_t>(-1);
    std::ifstream file("/proc/" + std::to_string(credentials.pid) + "/environ");
    const std::string environment((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    const std::string key = "PORTVX_TEST_PEER_UID=";
    for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
        if (environment.compare(at, key.size(), key) == 0)
            return static_cast<uid_t>(
                std::strtoul(environment.c_str() + at + key.size(), nullptr, 10));
        if (environment.find('\0', at) == std::string::npos)
            break;
    }
    return credentials.uid;
}

}  // namespace

int main(int argc, char** argv) {
    // Says whether the cards' register files can be served here, and why not: exit code 0 or 1.
    if (argc == 2 && std::strcmp(argv[1], "--check-register-files") == 0) {
        const std::string why = portvx::daemon::testing::RegisterFiles::check();
        std::printf("%s\n", why.empty() ? "usable" : why.c_str());
        return why.empty() ? 0 : 1;
    }
    return portvx::daemon::daemonMain(argc, argv, makeFake, "--bench",
                                      "bench whose cards stand in for real ones", peerUser);
}
