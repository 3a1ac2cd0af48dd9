// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A second process for the driver tests: makes one driver call and prints its result and the
// last-error code ("result error").
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "portvx.h"

namespace {

// GetNumCards with every descriptor taken, then once they are free again: "during error after".
// The driver attaches again within a fraction of a second; the probe waits up to 10 s for it.
int cardsAfterDescriptorShortage() {
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        taken.push_back(fd);
    const int32_t during = GetNumCards();
    const uint32_t error = PortvxGetLastError();
    for (const int fd : taken)
        close(fd);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t after = GetNumCards();
    while (after == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = GetNumCards();
    }
    std::printf("%d %u %d\n", during, error, after);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const char* call = argv[1];
    if (std::strcmp(call, "after-descriptor-shortage") == 0)
        return cardsAfterDescriptorShortage();
    auto arg = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)); };
    unsigned long result = 0;
    if (std::strcmp(call, "cards") == 0) {
        result = static_cast<unsigned long>(GetNumCards());
    } else if (std::strcmp(call, "in8") == 0 && argc == 4) {
        result = RelInPortB(static_cast<int32_t>(arg(2)), arg(3));
    } else if (std::strcmp(call, "out8") == 0 && argc == 5) {
        result =
            static_cast<unsigned long>(RelOutPortB(static_cast<int32_t>(arg(2)), arg(3), arg(4)));
    } else {
        return 2;
    }
    std::printf("%lu %lu\n", result, static_cast<unsigned long>(PortvxGetLastError()));
    return 0;
}
