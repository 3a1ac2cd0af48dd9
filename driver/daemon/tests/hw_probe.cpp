// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A client process for the daemon tests: one driver call (or a short sequence) through the C API,
// printed as "result error [bytes...]".
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// The cards whose fds this process holds, each once per fd: the fake daemon's card fds are files
// named after their cards.
std::string heldCards() {
    constexpr std::string_view kPrefix = "portvx-card-";
    std::multiset<long> cards;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(directory)) {
            char target[4096] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) <= 0)
                continue;
            const std::string_view path = target;
            const size_t name = path.rfind('/') + 1;
            if (path.compare(name, kPrefix.size(), kPrefix) == 0)
                cards.insert(std::strtol(target + name + kPrefix.size(), nullptr, 10));
        }
        closedir(directory);
    }
    std::string text = "holds";
    for (long card : cards)
        text += " " + std::to_string(card);
    return text;
}

// The state letter of /proc/PID/stat: 'T' while stopped.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
}

bool awaitState(pid_t pid, bool stopped) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((processState(pid) == 'T') != stopped) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uint32_t errorOfRead(int32_t card) {
    RelInPortB(card, 0);
    return PortvxGetLastError();
}

// Every card's identity, then reads of the cards named, twice each: "holds CARDS...", the cards
// whose fds this process then holds, or the first read that failed.
int holds(int argc, char** argv) {
    for (int32_t card = 0; card < GetNumCards(); ++card) {
        uint32_t device = 0;
        QueryCardInfo(card, &device, nullptr, nullptr, nullptr);
    }
    for (int i = 2; i < argc; ++i) {
        const auto card = static_cast<int32_t>(number(argv[i]));
        for (int time = 0; time < 2; ++time) {
            if (const uint32_t error = errorOfRead(card)) {
                std::printf("card %d read %d failed: %lu\n", card, time,
                            static_cast<unsigned long>(error));
                return 0;
            }
        }
    }
    std::printf("%s\n", heldCards().c_str());
    return 0;
}

// Reads the card ("holds CARDS..."), then makes no call at all and says what it holds once that
// changes (or after 20 s): a process idle when the daemon goes lets go of its cards at once.
int idle(int32_t card) {
    errorOfRead(card);
    const std::string before = heldCards();
    std::printf("%s\n", before.c_str());
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string now = before;
    while (now == before && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = heldCards();
    }
    std::printf("%s\n", now.c_str());
    return 0;
}

// One thread per card named, all let go at once, each reading its card: "ERRORS... holds
// CARDS...".
int together(int argc, char** argv) {
    std::vector<uint32_t> errors(static_cast<size_t>(argc - 2));
    std::latch start(argc - 2);
    std::vector<std::thread> threads;
    for (int i = 2; i < argc; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            errors[static_cast<size_t>(i - 2)] = errorOfRead(static_cast<int32_t>(number(argv[i])));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (uint32_t error : errors)
        std::printf("%lu ", static_cast<unsigned long>(error));
    std::printf("%s\n", heldCards().c_str());
    return 0;
}

// Reads the card ("opened ERROR"), then again once the daemon DAEMON is stopped ("ERROR holds
// CARDS..."): a card this process opened needs no word with the daemon.
int readAgain(int32_t card, pid_t daemon) {
    std::printf("opened %lu\n", static_cast<unsigned long>(errorOfRead(card)));
    std::fflush(stdout);
    if (!awaitState(daemon, true))
        return 1;
    const uint32_t error = errorOfRead(card);
    std::printf("%lu %s\n", static_cast<unsigned long>(error), heldCards().c_str());
    return 0;
}

// Attaches ("attached"); once the daemon is stopped, reads the card until two reads have waited
// for an answer that did not come ("ERROR"); once it runs again, reads the other card, then the
// card until a read works ("ERROR ERROR holds CARDS...").
int readLate(int32_t card, int32_t other, pid_t daemon) {
    std::printf("attached %d\n", GetNumCards());
    std::fflush(stdout);
    if (!awaitState(daemon, true))
        return 1;
    uint32_t unanswered = PORTVX_ERROR_SUCCESS;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int waited = 0; waited < 2 && std::chrono::steady_clock::now() < giveUp;) {
        const auto start = std::chrono::steady_clock::now();
        unanswered = errorOfRead(card);
        waited += std::chrono::steady_clock::now() - start > std::chrono::seconds(1) ? 1 : 0;
    }
    std::printf("%lu\n", static_cast<unsigned long>(unanswered));
    std::fflush(stdout);
    if (!awaitState(daemon, false))
        return 1;
    const uint32_t otherError = errorOfRead(other);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint32_t error = errorOfRead(card);
    while (error != PORTVX_ERROR_SUCCESS && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        error = errorOfRead(card);
    }
    std::printf("%lu %lu %s\n", static_cast<unsigned long>(otherError),
                static_cast<unsigned long>(error), heldCards().c_str());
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
    } else if (call == "idle" && argc == 3) {
        return idle(card);
    } else if (call == "holds") {
        return holds(argc, argv);
    } else if (call == "together" && argc > 2) {
        return together(argc, argv);
    } else if (call == "again" && argc == 4) {
        return readAgain(card, static_cast<pid_t>(number(argv[3])));
    } else if (call == "late" && argc == 5) {
        return readLate(card, static_cast<int32_t>(number(argv[3])),
                        static_cast<pid_t>(number(argv[4])));
    } else {
        return 2;
    }
    std::printf("\n");
    return 0;
}
