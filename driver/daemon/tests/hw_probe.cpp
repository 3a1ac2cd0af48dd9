// A client process for the daemon tests: one driver call (or a short sequence) through the C API,
// printed as "result error [bytes...]".
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "portvx.h"

namespace {

uint32_t number(const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

void print(unsigned long result) {
    std::printf("%lu %lu", result, static_cast<unsigned long>(PortvxGetLastError()));
}

// Reads until the daemon is seen gone (no driver) and then back: the process reattached.
int reattach(int32_t card, uint32_t offset) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool sawGone = false;
    while (std::chrono::steady_clock::now() < end) {
        RelInPortB(card, offset);
        const uint32_t error = PortvxGetLastError();
        if (error == PORTVX_ERROR_NO_DRIVER)
            sawGone = true;
        if (sawGone && error == PORTVX_ERROR_SUCCESS) {
            std::printf("ok\n");
            return 0;
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("timeout %d\n", sawGone ? 1 : 0);
    return 0;
}

// Entries in a /proc/self listing: descriptors (a directory), or the mappings of the driver's
// segments and libraries (lines naming portvx): a sanitizer's runtime maps memory of its own as it
// goes, which says nothing about what the driver keeps.
size_t countEntries(const char* path, bool lines) {
    if (lines) {
        FILE* file = std::fopen(path, "r");
        size_t count = 0;
        char line[4096];
        while (file && std::fgets(line, sizeof line, file))
            count += std::strstr(line, "portvx") ? 1 : 0;
        if (file)
            std::fclose(file);
        return count;
    }
    size_t count = 0;
    if (DIR* directory = opendir(path)) {
        while (readdir(directory))
            ++count;
        closedir(directory);
    }
    return count;
}

// Once attached, and again after each time the daemon went away and came back: "attached FDS
// MAPS", this process's descriptors and mappings then.
int restarts(int rounds) {
    bool attached = false;
    for (int round = 0; round < rounds;) {
        RelInPortB(0, 0);
        const uint32_t error = PortvxGetLastError();
        if (error == PORTVX_ERROR_SUCCESS && !attached) {
            attached = true;
            ++round;
            std::printf("attached %zu %zu\n", countEntries("/proc/self/fd", false),
                        countEntries("/proc/self/maps", true));
            std::fflush(stdout);
        } else if (error != PORTVX_ERROR_SUCCESS) {
            attached = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string call = argv[1];
    const auto card = static_cast<int32_t>(argc > 2 ? number(argv[2]) : 0);
    if (call == "cards" && argc == 2) {
        print(static_cast<unsigned long>(GetNumCards()));
    } else if (call == "info" && argc == 3) {
        uint32_t device = 0, base = 0, size = 64;
        char name[64] = {};
        print(static_cast<unsigned long>(QueryCardInfo(card, &device, &base, &size, name)));
        std::printf(" 0x%04X %s", device, name);
    } else if (call == "in8" && argc == 4) {
        print(RelInPortB(card, number(argv[3])));
    } else if (call == "out8" && argc == 5) {
        print(static_cast<unsigned long>(RelOutPortB(card, number(argv[3]), number(argv[4]))));
    } else if (call == "wait" && argc == 3) {
        std::printf("waiting\n");
        std::fflush(stdout);
        print(static_cast<unsigned long>(WaitForIRQ(card)));
    } else if (call == "cos" && argc == 4) {
        uint8_t data[24] = {};
        const uint32_t groups = number(argv[3]);
        std::printf("waiting\n");
        std::fflush(stdout);
        print(static_cast<unsigned long>(COSWaitForIRQ(card, groups, data)));
        for (uint32_t i = 0; i < 3 * groups && i < sizeof data; ++i)
            std::printf(" %02X", data[i]);
    } else if (call == "abort" && argc == 3) {
        print(static_cast<unsigned long>(AbortRequest(card)));
    } else if (call == "watchdog" && argc == 3) {
        print(static_cast<unsigned long>(WDGStart(card)));
    } else if (call == "restarts" && argc == 3) {
        return restarts(static_cast<int>(number(argv[2])));
    } else if (call == "reattach" && argc == 4) {
        return reattach(card, number(argv[3]));
    } else {
        return 2;
    }
    std::printf("\n");
    return 0;
}
