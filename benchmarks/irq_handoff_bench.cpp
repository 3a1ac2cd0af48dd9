// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Interrupt hand-off on one card: a raiser process raising interrupts (flat out, or paced: each
// time a wait is pending) while one thread waits in a loop, against a plain process-shared
// condition-variable ping-pong between two processes, the limit of a blocking hand-off on this
// machine.
#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "portvx.h"
#include "portvx/bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using portvx::bench::Bench;

constexpr int kCard = 0;

class BenchOnce {
  public:
    BenchOnce() : name_("irq-benchmark-" + std::to_string(getpid())) {
        Bench::remove(name_);
        bench_ = std::make_unique<Bench>(Bench::open(name_, true, portvx::bench::Preset::Empty));
        bench_->addCard(0x0C78);
        bench_->attachDriver();
    }
    ~BenchOnce() { Bench::remove(name_); }
    Bench& get() { return *bench_; }

  private:
    std::string name_;
    std::unique_ptr<Bench> bench_;
};

Bench& bench() {
    static BenchOnce once;
    return once.get();
}

struct Counts {
    uint64_t raised, delivered, undelivered;
};

Counts countsNow() {
    const auto irq = bench().cards()[kCard].irq;
    return {irq.raised, irq.delivered, irq.undelivered};
}

// A thread that waits in a loop until told to stop; the stop is made reliable between two waits
// by aborting until the thread has ended.
class WaitLoop {
  public:
    WaitLoop() {
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed) && WaitForIRQ(kCard)) {
                completed_.fetch_add(1, std::memory_order_relaxed);
            }
            done_ = true;
        });
        bench().waitForPendingRequest(kCard, std::chrono::seconds(5));
    }
    ~WaitLoop() {
        stop_ = true;
        while (!done_) {
            AbortRequest(kCard);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        thread_.join();
    }
    uint64_t completed() const { return completed_.load(std::memory_order_relaxed); }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> completed_{0};
};

void reportCounts(benchmark::State& state, const Counts& before, const Counts& after) {
    const Counts delta{after.raised - before.raised, after.delivered - before.delivered,
                       after.undelivered - before.undelivered};
    state.counters["raised"] = static_cast<double>(delta.raised);
    state.counters["delivered"] = static_cast<double>(delta.delivered);
    state.counters["undelivered"] = static_cast<double>(delta.undelivered);
    if (delta.raised != delta.delivered + delta.undelivered) {
        state.SkipWithError("raised != delivered + undelivered");
    }
}

// Raises `count` interrupts evenly spaced at `rate`; true when none went undelivered.
bool noneUndeliveredAt(double rate, int count) {
    const Counts before = countsNow();
    WaitLoop waiter;
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(interval * i);
        while (Clock::now() < due) {
        }
        bench().raiseInterrupt(kCard);
    }
    return countsNow().undelivered == before.undelivered;
}

// ---- the physical limit
// -----------------------------------------------------------------------------

struct PingPong {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int turn;  // 1: the child's, 0: the parent's
    int stop;
};

PingPong* sharedPingPong() {
    void* memory =
        mmap(nullptr, sizeof(PingPong), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto* p = static_cast<PingPong*>(memory);
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&p->mutex, &mutexAttributes);
    pthread_condattr_t condAttributes;
    pthread_condattr_init(&condAttributes);
    pthread_condattr_setpshared(&condAttributes, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&condAttributes, CLOCK_MONOTONIC);
    pthread_cond_init(&p->cond, &condAttributes);
    p->turn = 0;
    p->stop = 0;
    return p;
}

[[noreturn]] void answerPings(PingPong* p) {
    pthread_mutex_lock(&p->mutex);
    for (;;) {
        while (p->turn != 1 && !p->stop)
            pthread_cond_wait(&p->cond, &p->mutex);
        if (p->stop)
            break;
        p->turn = 0;
        pthread_cond_broadcast(&p->cond);
    }
    pthread_mutex_unlock(&p->mutex);
    _exit(0);
}

// Round trips per second of a condition-variable ping-pong with the child process for `run`.
double pingPongRound(PingPong* p, std::chrono::duration<double> run) {
    uint64_t roundTrips = 0;
    const auto start = Clock::now();
    pthread_mutex_lock(&p->mutex);
    while (Clock::now() - start < run) {
        p->turn = 1;
        pthread_cond_broadcast(&p->cond);
        while (p->turn != 0)
            pthread_cond_wait(&p->cond, &p->mutex);
        ++roundTrips;
    }
    pthread_mutex_unlock(&p->mutex);
    return static_cast<double>(roundTrips) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

void stopPingPong(PingPong* p, pid_t child) {
    pthread_mutex_lock(&p->mutex);
    p->stop = 1;
    pthread_cond_broadcast(&p->cond);
    pthread_mutex_unlock(&p->mutex);
    waitpid(child, nullptr, 0);
    munmap(p, sizeof(PingPong));
}

// A quarter of a second of round trips started evenly at `rate`; true when every one ended
// within its interval (the limit of a paced blocking hand-off on this machine).
bool pingPongKeepsUpWith(PingPong* p, double rate, int count) {
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    const auto start = Clock::now();
    bool clean = true;
    for (int i = 0; i < count; ++i) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(interval * i);
        while (Clock::now() < due) {
        }
        pthread_mutex_lock(&p->mutex);
        p->turn = 1;
        pthread_cond_broadcast(&p->cond);
        while (p->turn != 0)
            pthread_cond_wait(&p->cond, &p->mutex);
        pthread_mutex_unlock(&p->mutex);
        if (Clock::now() - due > interval)
            clean = false;
    }
    return clean;
}

// The highest of a series of rates at which a quarter of a second of evenly spaced events went
// through clean, in the best of three tries: interrupts without one undelivered, and, as the
// reference, ping-pong round trips each within its interval.
double highestCleanRate(const std::function<bool(double, int)>& clean) {
    double best = 0;
    for (double rate : {5e2, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5}) {
        bool passed = false;
        for (int attempt = 0; attempt < 3 && !passed; ++attempt) {
            passed = clean(rate, static_cast<int>(rate / 4));
        }
        if (!passed)
            break;
        best = rate;
    }
    return best;
}

// Forks the process that answers the pings; its pid, or -1.
pid_t startPingPongPartner(PingPong* p) {
    const pid_t child = fork();
    if (child == 0)
        answerPings(p);
    return child;
}

void BM_HighestRateNoneUndelivered(benchmark::State& state) {
    PingPong* p = sharedPingPong();
    const pid_t child = p ? startPingPongPartner(p) : -1;
    if (child < 0) {
        state.SkipWithError("no ping-pong partner");
        return;
    }
    for (auto _ : state) {
        state.counters["highest_rate_hz"] = highestCleanRate(noneUndeliveredAt);
        state.counters["ping_pong_highest_rate_hz"] = highestCleanRate(
            [p](double rate, int count) { return pingPongKeepsUpWith(p, rate, count); });
    }
    stopPingPong(p, child);
}
BENCHMARK(BM_HighestRateNoneUndelivered)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the second reference: a hand-off whose sides spin before they sleep
// ------------------------------------------------------------------------------------------------

// The two sides pass a turn word, each looking at it for 50 us before it sleeps on it with a
// futex: what a hand-off costs when neither side lets its CPU halt for short gaps.
struct SpinningPingPong {
    std::atomic<uint32_t> turn;  // 1: the child's, 0: the parent's, 2: stop
};

void futexWaitWhile(std::atomic<uint32_t>& word, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, value, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Waits until the turn word is no longer `value`; returns what it became.
uint32_t awaitTurnChange(std::atomic<uint32_t>& turn, uint32_t value) {
    const auto spinEnd = Clock::now() + std::chrono::microseconds(50);
    uint32_t now = value;
    while ((now = turn.load(std::memory_order_acquire)) == value && Clock::now() < spinEnd) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    while ((now = turn.load(std::memory_order_acquire)) == value)
        futexWaitWhile(turn, value);
    return now;
}

void passTurn(std::atomic<uint32_t>& turn, uint32_t to) {
    turn.store(to, std::memory_order_release);
    futexWake(turn);
}

SpinningPingPong* startSpinningPartner(pid_t* child) {
    void* memory = mmap(nullptr, sizeof(SpinningPingPong), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto* p = new (memory) SpinningPingPong{{0}};
    *child = fork();
    if (*child == 0) {
        // The partner answers each turn given to it until told to stop.
        while (awaitTurnChange(p->turn, 0) != 2)
            passTurn(p->turn, 0);
        _exit(0);
    }
    return p;
}

double spinningPingPongRound(SpinningPingPong* p, std::chrono::duration<double> run) {
    uint64_t roundTrips = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < run) {
        passTurn(p->turn, 1);
        awaitTurnChange(p->turn, 1);
        ++roundTrips;
    }
    return static_cast<double>(roundTrips) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

void stopSpinningPartner(SpinningPingPong* p, pid_t child) {
    passTurn(p->turn, 2);
    waitpid(child, nullptr, 0);
    munmap(p, sizeof(SpinningPingPong));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double best(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

// A raiser in another process: raises on the card until told to stop, flat out (flooded) or
// each time a wait is pending (paced, as `portvx-bench irq --paced` does).
class RaiserProcess {
  public:
    explicit RaiserProcess(bool paced) {
        void* memory = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        stop_ = memory == MAP_FAILED ? nullptr : new (memory) std::atomic<int>(0);
        pid_ = stop_ ? fork() : -1;
        if (pid_ == 0)
            raiseUntilStopped(paced);
    }
    ~RaiserProcess() {
        if (pid_ > 0) {
            stop_->store(1);
            waitpid(pid_, nullptr, 0);
        }
        if (stop_)
            munmap(stop_, sizeof(std::atomic<int>));
    }
    bool started() const { return pid_ > 0; }

  private:
    [[noreturn]] void raiseUntilStopped(bool paced) {
        while (!stop_->load(std::memory_order_relaxed)) {
            if (!paced || bench().waitForPendingRequest(kCard, std::chrono::milliseconds(50)))
                bench().raiseInterrupt(kCard);
        }
        _exit(0);
    }
    std::atomic<int>* stop_;
    pid_t pid_;
};

// Completed waits per second of a thread waiting in a loop while a raiser process raises.
double crossProcessRound(bool paced, std::chrono::duration<double> run) {
    WaitLoop waiter;
    RaiserProcess raiser(paced);
    if (!raiser.started())
        return 0;
    const uint64_t before = waiter.completed();
    const auto start = Clock::now();
    std::this_thread::sleep_for(run);
    const uint64_t completed = waiter.completed() - before;
    return static_cast<double>(completed) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

// Rounds of the cross-process hand-off alternate with rounds of the ping-pong, so that both see
// the same load of the machine; the figures are medians of the rounds and the median of the
// per-round ratios. Targets: paced at least 0.8, flooded at least 0.5 of the ping-pong.
void BM_CrossProcessHandoffAgainstPingPong(benchmark::State& state) {
    constexpr int kRounds = 9;
    constexpr auto kRound = std::chrono::milliseconds(400);
    const bool paced = state.range(0) != 0;
    PingPong* p = sharedPingPong();
    const pid_t child = p ? startPingPongPartner(p) : -1;
    pid_t spinningChild = -1;
    SpinningPingPong* spinning = child > 0 ? startSpinningPartner(&spinningChild) : nullptr;
    if (child < 0 || spinningChild < 0) {
        state.SkipWithError("no ping-pong partner");
        return;
    }
    for (auto _ : state) {
        const Counts before = countsNow();
        std::vector<double> waits, roundTrips, spinningTrips, ratios, spinningRatios;
        for (int round = 0; round < kRounds; ++round) {
            double w = 0, r = 0, sr = 0;
            if (round % 2 == 0) {
                w = crossProcessRound(paced, kRound);
                r = pingPongRound(p, kRound);
                sr = spinningPingPongRound(spinning, kRound);
            } else {
                sr = spinningPingPongRound(spinning, kRound);
                r = pingPongRound(p, kRound);
                w = crossProcessRound(paced, kRound);
            }
            waits.push_back(w);
            roundTrips.push_back(r);
            spinningTrips.push_back(sr);
            ratios.push_back(w / r);
            spinningRatios.push_back(w / sr);
        }
        state.counters["waits_per_s_median"] = median(waits);
        state.counters["round_trips_per_s_median"] = median(roundTrips);
        state.counters["ratio_median"] = median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = best(ratios);
        state.counters["spinning_round_trips_per_s_median"] = median(spinningTrips);
        state.counters["ratio_to_spinning_median"] = median(spinningRatios);
        reportCounts(state, before, countsNow());
    }
    state.SetLabel(paced ? "paced" : "flooded");
    stopPingPong(p, child);
    stopSpinningPartner(spinning, spinningChild);
}
BENCHMARK(BM_CrossProcessHandoffAgainstPingPong)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
