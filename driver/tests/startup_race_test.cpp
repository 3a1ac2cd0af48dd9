// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Processes that start together on a bench that does not exist yet all end up on the same
// complete bench, however slow its creator is.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using portvx::bench::Bench;

// While armed, the first ftruncate of this process (the creator sizing its segment) stops until
// released, so that the others start in the middle of the set-up.
std::atomic<bool> armed{false};
std::atomic<bool> inside{false};
std::atomic<bool> released{false};

}  // namespace

extern "C" int ftruncate(int fd, off_t length) {
    using Real = int (*)(int, off_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ftruncate"));
    if (armed.exchange(false)) {
        inside.store(true);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
    }
    return real(fd, length);
}

namespace {

TEST(StartupRace, ProcessesStartedDuringCreationAllSeeTheSameCompleteBench) {
    const std::string name = "race-" + std::to_string(getpid());
    Bench::remove(name);
    armed.store(true);
    std::optional<Bench> creator;
    std::thread creating([&] { creator.emplace(Bench::open(name, true)); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!inside.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside.load()) << "the creator never sized its segment";

    // Several processes start while the creator is stuck in its set-up.
    constexpr int kProcesses = 6;
    std::vector<FILE*> probes;
    const std::string command = "PORTVX_BENCH='" + name + "' " + PORTVX_PROBE + " cards 2>&1";
    for (int i = 0; i < kProcesses; ++i)
        probes.push_back(popen(command.c_str(), "r"));
    std::vector<std::string> answers;
    for (FILE* pipe : probes) {
        std::array<char, 512> line{};
        answers.push_back(pipe && fgets(line.data(), line.size(), pipe) ? line.data() : "");
        if (pipe)
            pclose(pipe);
    }
    released.store(true);
    creating.join();

    for (const std::string& answer : answers)
        EXPECT_EQ(answer, "5 0\n");
    ASSERT_TRUE(creator.has_value());
    EXPECT_EQ(creator->cards().size(), 5u);
    std::set<int32_t> callers;
    for (const auto& record : creator->trace()) {
        if (record.op == portvx::bench::Op::GetNumCards)
            callers.insert(record.pid);
    }
    EXPECT_EQ(callers.size(), static_cast<size_t>(kProcesses));
    Bench::remove(name);
}

}  // namespace
