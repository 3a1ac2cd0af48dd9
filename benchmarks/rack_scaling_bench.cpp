// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A rack of cards used at once: P processes writing a register in a loop, all on one card
// against P processes on one shared robust mutex, or each on a card of its own against a robust
// mutex per process; and one process's calls (a write, a counter card's read, two threads on one
// card) against the shared-memory floor (a robust process-shared mutex around one store or
// load); and interrupts handed over on 1, 4 or 16 cards at once (a waiting thread and a raiser
// process per card) against as many two-process condition-variable ping-pong pairs. Every figure is
// the median of the per-round ratios of alternating rounds, so that the driver and its reference
// see the same load of the machine.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "portvx.h"
#include "portvx/bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using portvx::bench::Bench;

constexpr int kMaxProcesses = 16;
constexpr int kCounterCard = 0;   // the lab's counter card
constexpr int kParallelCard = 1;  // the lab's parallel card, whose model the added cards share
constexpr uint32_t kParallelId = 0x0C78;

// The lab's cards and parallel cards up to one per process, every port an output.
class RackOnce {
  public:
    RackOnce() : name_("rack-benchmark-" + std::to_string(getpid())) {
        Bench::remove(name_);
        bench_ = std::make_unique<Bench>(Bench::open(name_));
        while (static_cast<int>(bench_->cards().size()) < kMaxProcesses)
            bench_->addCard(kParallelId);
        bench_->attachDriver();
        for (int card = 0; card < kMaxProcesses; ++card)
            RelOutPortB(card, 3, 0x80);
    }
    ~RackOnce() { Bench::remove(name_); }

  private:
    std::string name_;
    std::unique_ptr<Bench> bench_;
};

void rack() {
    static RackOnce once;
}

// The card process `index` writes to: its own (the lab's counter, change-of-state and watchdog
// cards left out), or the parallel card for all.
int cardOf(int index, bool ownCards) {
    if (!ownCards)
        return kParallelCard;
    return index == 0 ? kParallelCard : 4 + index;
}

// Robust process-shared mutexes, each on a cache line of its own, in memory the children share.
struct alignas(64) SharedLock {
    pthread_mutex_t mutex;
    uint32_t word;
};

class SharedLocks {
  public:
    SharedLocks() {
        void* address = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        shared_ = new (address) Shared;
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        for (SharedLock& lock : shared_->locks)
            pthread_mutex_init(&lock.mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~SharedLocks() { munmap(shared_, sizeof(Shared)); }
    SharedLock& lock(int index) { return shared_->locks[index]; }
    std::atomic<int>& go() { return shared_->go; }

  private:
    struct Shared {
        SharedLock locks[kMaxProcesses];
        std::atomic<int> go{0};
    };
    Shared* shared_;
};

void storeUnderLock(SharedLock& lock, uint32_t value) {
    pthread_mutex_lock(&lock.mutex);
    *static_cast<volatile uint32_t*>(&lock.word) = value;
    pthread_mutex_unlock(&lock.mutex);
}

uint32_t loadUnderLock(SharedLock& lock) {
    pthread_mutex_lock(&lock.mutex);
    const uint32_t value = *static_cast<volatile uint32_t*>(&lock.word);
    pthread_mutex_unlock(&lock.mutex);
    return value;
}

// Wall time for `processes` children to make `calls` calls each, started together.
double secondsFor(SharedLocks& shared, int processes, int calls,
                  const std::function<void(int index, int calls)>& work) {
    shared.go().store(0);
    std::vector<pid_t> children;
    for (int index = 0; index < processes; ++index) {
        const pid_t child = fork();
        if (child == 0) {
            while (shared.go().load(std::memory_order_acquire) == 0) {
            }
            work(index, calls);
            _exit(0);
        }
        children.push_back(child);
    }
    const auto start = Clock::now();
    shared.go().store(1, std::memory_order_release);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Ratios of alternating rounds: the driver's figure over its reference's.
template <typename Driver, typename Reference>
std::vector<double> alternatingRatios(int rounds, Driver&& driver, Reference&& reference) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double d = 0, r = 0;
        if (round % 2 == 0) {
            d = driver();
            r = reference();
        } else {
            r = reference();
            d = driver();
        }
        ratios.push_back(d / r);
    }
    return ratios;
}

void report(benchmark::State& state, const std::vector<double>& ratios) {
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

// Arguments: processes, own cards (1) or the same card (0). Targets: own cards at most 1.5x a
// mutex per process, the same card at most 2x one shared mutex.
void BM_ScalingAgainstRobustMutexes(benchmark::State& state) {
    constexpr int kRounds = 11;
    constexpr int kCalls = 200000;
    rack();
    const int processes = static_cast<int>(state.range(0));
    const bool ownCards = state.range(1) != 0;
    SharedLocks shared;
    const auto driver = [&] {
        return secondsFor(shared, processes, kCalls, [ownCards](int index, int calls) {
            const int card = cardOf(index, ownCards);
            for (int i = 0; i < calls; ++i)
                RelOutPortB(card, 0, static_cast<uint32_t>(i) & 0xFF);
        });
    };
    const auto reference = [&] {
        return secondsFor(shared, processes, kCalls, [&shared, ownCards](int index, int calls) {
            SharedLock& lock = shared.lock(ownCards ? index : 0);
            for (int i = 0; i < calls; ++i)
                storeUnderLock(lock, static_cast<uint32_t>(i));
        });
    };
    for (auto _ : state)
        report(state, alternatingRatios(kRounds, driver, reference));
    state.SetLabel(ownCards ? "own cards" : "same card");
}

template <typename Call>
double nanosecondsPerCall(int calls, Call&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        benchmark::DoNotOptimize(call(i));
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

// Argument: 0 a write of the parallel card, 1 a read of the counter card (against the load
// floor), 2 a write with a second thread writing the same card (against the uncontended floor).
// Targets: 2x, 2.5x, 5x.
void BM_CallAgainstFloor(benchmark::State& state) {
    constexpr int kRounds = 21;
    constexpr int kCalls = 500000;
    rack();
    SharedLocks floorLock;
    const int kind = static_cast<int>(state.range(0));
    std::atomic<bool> stop{false};
    std::thread second;
    if (kind == 2) {
        second = std::thread([&stop] {
            for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i)
                RelOutPortB(kParallelCard, 1, i & 0xFF);
        });
    }
    const auto driver = [kind] {
        if (kind == 1)
            return nanosecondsPerCall(kCalls, [](int) { return RelInPortB(kCounterCard, 0); });
        return nanosecondsPerCall(kCalls, [](int i) {
            return RelOutPortB(kParallelCard, 0, static_cast<uint32_t>(i) & 0xFF);
        });
    };
    const auto reference = [kind, &floorLock] {
        SharedLock& lock = floorLock.lock(0);
        if (kind == 1)
            return nanosecondsPerCall(kCalls, [&lock](int) { return loadUnderLock(lock); });
        return nanosecondsPerCall(kCalls, [&lock](int i) {
            storeUnderLock(lock, static_cast<uint32_t>(i));
            return 0;
        });
    };
    for (auto _ : state)
        report(state, alternatingRatios(kRounds, driver, reference));
    stop = true;
    if (second.joinable())
        second.join();
    static const char* const kLabels[] = {"write", "counter card read", "two threads, one card"};
    state.SetLabel(kLabels[kind]);
}

// ---- hand-off on many cards at once ------------------------------------------------------------

// A process-shared condition-variable ping-pong: the reference of a blocking hand-off.
struct PingPong {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int turn;  // 1: the partner's
    int stop;
};

class PingPongPair {
  public:
    PingPongPair() {
        void* memory = mmap(nullptr, sizeof(PingPong), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        p_ = new (memory) PingPong{};
        pthread_mutexattr_t mutexAttributes;
        pthread_mutexattr_init(&mutexAttributes);
        pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&p_->mutex, &mutexAttributes);
        pthread_condattr_t condAttributes;
        pthread_condattr_init(&condAttributes);
        pthread_condattr_setpshared(&condAttributes, PTHREAD_PROCESS_SHARED);
        pthread_cond_init(&p_->cond, &condAttributes);
        partner_ = fork();
        if (partner_ == 0)
            answer();
    }
    ~PingPongPair() {
        pthread_mutex_lock(&p_->mutex);
        p_->stop = 1;
        pthread_cond_broadcast(&p_->cond);
        pthread_mutex_unlock(&p_->mutex);
        waitpid(partner_, nullptr, 0);
        munmap(p_, sizeof(PingPong));
    }
    // Round trips until `stop`.
    uint64_t run(const std::atomic<bool>& stop) {
        uint64_t trips = 0;
        pthread_mutex_lock(&p_->mutex);
        while (!stop.load(std::memory_order_relaxed)) {
            p_->turn = 1;
            pthread_cond_broadcast(&p_->cond);
            while (p_->turn != 0)
                pthread_cond_wait(&p_->cond, &p_->mutex);
            ++trips;
        }
        pthread_mutex_unlock(&p_->mutex);
        return trips;
    }

  private:
    [[noreturn]] void answer() {
        pthread_mutex_lock(&p_->mutex);
        for (;;) {
            while (p_->turn != 1 && !p_->stop)
                pthread_cond_wait(&p_->cond, &p_->mutex);
            if (p_->stop)
                break;
            p_->turn = 0;
            pthread_cond_broadcast(&p_->cond);
        }
        pthread_mutex_unlock(&p_->mutex);
        _exit(0);
    }
    PingPong* p_;
    pid_t partner_;
};

// A raiser in another process on one card, flat out (flooded) or each time a wait is pending
// (paced, as `portvx-bench irq --paced` does), until its parent tells it to stop.
pid_t startRaiser(Bench& bench, int card, bool paced, const std::atomic<int>& stop) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    while (!stop.load(std::memory_order_relaxed)) {
        if (!paced || bench.waitForPendingRequest(card, std::chrono::milliseconds(50)))
            bench.raiseInterrupt(card);
    }
    _exit(0);
}

// A thread waiting on a card in a loop until stopped; the stop is made reliable between two waits
// by aborting until the thread has ended.
class CardWaiter {
  public:
    CardWaiter(int card, std::atomic<uint64_t>& completed) : card_(card) {
        thread_ = std::thread([this, &completed] {
            while (!stop_.load(std::memory_order_relaxed) && WaitForIRQ(card_))
                completed.fetch_add(1, std::memory_order_relaxed);
            done_ = true;
        });
    }
    ~CardWaiter() {
        stop_ = true;
        while (!done_) {
            AbortRequest(card_);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        thread_.join();
    }

  private:
    int card_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
};

// Waits per second completed on `cards` cards at once (a thread each), raised from a process each.
double handOffRound(Bench& bench, int cards, bool paced, std::chrono::milliseconds run,
                    std::atomic<int>& raisersStop) {
    std::atomic<uint64_t> completed{0};
    std::vector<std::unique_ptr<CardWaiter>> waiters;
    for (int card = 0; card < cards; ++card)
        waiters.push_back(std::make_unique<CardWaiter>(card, completed));
    raisersStop.store(0);
    std::vector<pid_t> raisers;
    for (int card = 0; card < cards; ++card)
        raisers.push_back(startRaiser(bench, card, paced, raisersStop));
    std::this_thread::sleep_for(run / 10);  // every raiser under way
    const uint64_t before = completed.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(run);
    const uint64_t done = completed.load() - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    raisersStop.store(1);
    for (pid_t raiser : raisers)
        waitpid(raiser, nullptr, 0);
    waiters.clear();
    return static_cast<double>(done) / seconds;
}

double pingPongPairsRound(std::vector<std::unique_ptr<PingPongPair>>& pairs,
                          std::chrono::milliseconds run) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> trips{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (auto& pair : pairs)
        threads.emplace_back([&pair, &stop, &trips] { trips.fetch_add(pair->run(stop)); });
    std::this_thread::sleep_for(run);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    return static_cast<double>(trips.load()) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

struct HandOffResult {
    double ratios[kMaxProcesses];
    double waitsPerSecond[kMaxProcesses];
    double tripsPerSecond[kMaxProcesses];
    int rounds;
    std::atomic<int> raisersStop;
};

// In a process of its own, on a bench of 16 parallel cards (the rack's other benchmarks keep
// theirs attached): alternating rounds of the hand-off and of the ping-pong pairs.
void handOffRounds(HandOffResult* result, int cards, bool paced) {
    constexpr int kRounds = 7;
    constexpr auto kRound = std::chrono::milliseconds(400);
    const std::string name = "rack-handoff-" + std::to_string(getpid());
    Bench::remove(name);
    Bench bench = Bench::open(name, true, portvx::bench::Preset::Empty);
    for (int card = 0; card < cards; ++card)
        bench.addCard(kParallelId);
    bench.attachDriver();
    std::vector<std::unique_ptr<PingPongPair>> pairs;
    for (int pair = 0; pair < cards; ++pair)
        pairs.push_back(std::make_unique<PingPongPair>());
    for (int round = 0; round < kRounds; ++round) {
        double waits = 0, trips = 0;
        if (round % 2 == 0) {
            waits = handOffRound(bench, cards, paced, kRound, result->raisersStop);
            trips = pingPongPairsRound(pairs, kRound);
        } else {
            trips = pingPongPairsRound(pairs, kRound);
            waits = handOffRound(bench, cards, paced, kRound, result->raisersStop);
        }
        result->waitsPerSecond[round] = waits;
        result->tripsPerSecond[round] = trips;
        result->ratios[round] = waits / trips;
    }
    result->rounds = kRounds;
    pairs.clear();
    Bench::remove(name);
}

// Arguments: cards waited on at once, paced (1) or flooded (0). Targets: paced at least 0.8x,
// flooded at least 0.5x as many completed waits per second as the pairs' round trips.
void BM_ManyCardsHandOffAgainstPingPongPairs(benchmark::State& state) {
    const int cards = static_cast<int>(state.range(0));
    const bool paced = state.range(1) != 0;
    void* memory = mmap(nullptr, sizeof(HandOffResult), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* result = new (memory) HandOffResult{};
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            handOffRounds(result, cards, paced);
            _exit(0);
        }
        waitpid(child, nullptr, 0);
    }
    if (result->rounds == 0) {
        state.SkipWithError("the hand-off process failed");
    } else {
        const auto values = [](const double* first, int count) {
            return std::vector<double>(first, first + count);
        };
        report(state, values(result->ratios, result->rounds));
        state.counters["waits_per_s"] = median(values(result->waitsPerSecond, result->rounds));
        state.counters["trips_per_s"] = median(values(result->tripsPerSecond, result->rounds));
    }
    state.SetLabel(paced ? "paced" : "flooded");
    munmap(memory, sizeof(HandOffResult));
}

BENCHMARK(BM_ScalingAgainstRobustMutexes)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallAgainstFloor)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyCardsHandOffAgainstPingPongPairs)
    ->ArgsProduct({{1, 4, 16}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
