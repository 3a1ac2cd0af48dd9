// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Register access through the C API on a private bench, trace included: alone, and with a second
// thread hammering the same card. The reference, the shared-memory floor: a robust
// process-shared mutex in a shared mapping taken and given back around one store (or load),
// which every bench call pays at least. BM_RelInPortBAgainstFloor gives the ratio of the two
// from alternating rounds. Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true for medians of interleaved rounds.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "portvx.h"
#include "portvx/bench.h"

namespace {

constexpr int kCard = 1;  // the lab's parallel card

class BenchOnce {
  public:
    BenchOnce() : name_("benchmark-" + std::to_string(getpid())) {
        portvx::bench::Bench::remove(name_);
        bench_ = std::make_unique<portvx::bench::Bench>(portvx::bench::Bench::open(name_));
        bench_->attachDriver();
        RelOutPortB(kCard, 3, 0x80);
    }
    ~BenchOnce() { portvx::bench::Bench::remove(name_); }

  private:
    std::string name_;
    std::unique_ptr<portvx::bench::Bench> bench_;
};

BenchOnce& bench() {
    static BenchOnce once;
    return once;
}

// A second thread of the same process reading and writing the same card.
class Hammer {
  public:
    explicit Hammer(bool on) {
        if (!on)
            return;
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed)) {
                RelOutPortB(kCard, 1, RelInPortB(kCard, 0));
            }
        });
    }
    ~Hammer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_RelInPortB(benchmark::State& state) {
    bench();
    Hammer hammer(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(RelInPortB(kCard, 0));
    state.SetLabel(state.range(0) ? "contended" : "uncontended");
}

void BM_RelInPortL(benchmark::State& state) {
    bench();
    Hammer hammer(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(RelInPortL(kCard, 0));
    state.SetLabel(state.range(0) ? "contended" : "uncontended");
}

void BM_RelOutPortB(benchmark::State& state) {
    bench();
    Hammer hammer(state.range(0) != 0);
    uint32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(RelOutPortB(kCard, 0, ++value & 0xFF));
    state.SetLabel(state.range(0) ? "contended" : "uncontended");
}

// The floor: what a call on a segment costs without the driver (lock, one store, unlock).
void BM_SharedMutexFloor(benchmark::State& state) {
    struct Shared {
        pthread_mutex_t mutex;
        uint32_t word;
    };
    void* address =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* shared = static_cast<Shared*>(address);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&shared->mutex, &attributes);
    for (auto _ : state) {
        pthread_mutex_lock(&shared->mutex);
        benchmark::DoNotOptimize(++shared->word);
        pthread_mutex_unlock(&shared->mutex);
    }
    pthread_mutex_destroy(&shared->mutex);
    munmap(address, sizeof(Shared));
}

// The floor of a register read: a robust process-shared mutex in a shared mapping taken and
// given back around one load.
class LoadFloor {
  public:
    LoadFloor() {
        void* address = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        shared_ = static_cast<Shared*>(address);
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&shared_->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~LoadFloor() {
        pthread_mutex_destroy(&shared_->mutex);
        munmap(shared_, sizeof(Shared));
    }
    uint32_t read() {
        pthread_mutex_lock(&shared_->mutex);
        const uint32_t value = *static_cast<volatile uint32_t*>(&shared_->word);
        pthread_mutex_unlock(&shared_->mutex);
        return value;
    }

  private:
    struct Shared {
        pthread_mutex_t mutex;
        uint32_t word;
    };
    Shared* shared_;
};

template <typename Call>
double nanosecondsPerCall(int calls, Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        benchmark::DoNotOptimize(call());
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One read of the monotonic clock: what the trace's time stamp would cost without an invariant
// time-stamp counter (and costs on a virtual machine whose kernel keeps time with another clock).
uint64_t monotonicClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_nsec);
}

// One read of the time-stamp counter: what the trace's time stamp costs where it is invariant.
uint64_t timeStampCounter() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return monotonicClock();
#endif
}

// RelInPortB against the floor in alternating rounds of a million calls each (the order within
// a round alternating too), so that both see the same load of the machine. Target: the median
// of the per-round ratios at most 2.5.
void BM_RelInPortBAgainstFloor(benchmark::State& state) {
    constexpr int kRounds = 21;
    constexpr int kCalls = 1000000;
    bench();
    LoadFloor floor;
    for (auto _ : state) {
        std::vector<double> access, floors, ratios, clocks, counters;
        for (int round = 0; round < kRounds; ++round) {
            const auto relIn = [] { return RelInPortB(kCard, 0); };
            const auto floorRead = [&floor] { return floor.read(); };
            double a = 0, f = 0;
            if (round % 2 == 0) {
                a = nanosecondsPerCall(kCalls, relIn);
                f = nanosecondsPerCall(kCalls, floorRead);
            } else {
                f = nanosecondsPerCall(kCalls, floorRead);
                a = nanosecondsPerCall(kCalls, relIn);
            }
            access.push_back(a);
            floors.push_back(f);
            ratios.push_back(a / f);
            clocks.push_back(nanosecondsPerCall(kCalls, monotonicClock));
            counters.push_back(nanosecondsPerCall(kCalls, timeStampCounter));
        }
        state.counters["RelInPortB_ns"] = median(access);
        state.counters["floor_ns"] = median(floors);
        state.counters["ratio_median"] = median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["monotonic_clock_ns"] = median(clocks);
        state.counters["tsc_read_ns"] = median(counters);
    }
}

BENCHMARK(BM_RelInPortBAgainstFloor)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedMutexFloor);
BENCHMARK(BM_RelInPortB)->Arg(0)->Arg(1);
BENCHMARK(BM_RelInPortL)->Arg(0)->Arg(1);
BENCHMARK(BM_RelOutPortB)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
