// Interrupt hand-off on one card: the bench raising interrupts while one thread waits in a loop,
// against a plain process-shared condition-variable ping-pong between two processes, the limit
// of a blocking hand-off on this machine.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "portvx.h"
#include "portvx/bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using portvx::bench::Bench;

// The benchmarks run in the order they are registered and pass results on through two globals: the
// full-speed run leaves waitsPerSecond, the ping-pong leaves roundTripsPerSecond, and the last one
// divides them, so it must stay last. The interrupt side uses one bench made on first use, a
// WaitLoop thread blocked in WaitForIRQ, and card counters read before and after a run. The
// ping-pong side needs no card: parent and forked child pass the turn field of a shared mapping
// back and forth.
constexpr int kCard = 0;
constexpr auto kRun = std::chrono::seconds(1);

class BenchOnce {
  public:
    BenchOnce() : name_("irq-benchmark-" + std::to_string(getpid())) {
        // The process id in the name keeps two simultaneous runs apart; removing the name first
        // means the open below does not meet an old bench.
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
    // Built on the first call and destroyed at normal exit, so a run filtered down to the
    // ping-pong creates no bench.
    static BenchOnce once;
    return once.get();
}

struct Counts {
    uint64_t raised, delivered, undelivered;
};

Counts countsNow() {
    // The totals keep growing across benchmarks, so callers compare two snapshots instead of
    // reading one.
    const auto irq = bench().cards()[kCard].irq;
    return {irq.raised, irq.delivered, irq.undelivered};
}

// A thread that waits in a loop until told to stop; the stop is made reliable between two waits
// by aborting until the thread has ended.
class WaitLoop {
  public:
    WaitLoop() {
        // Started in the body, not the initialiser list: thread_ is declared before the atomics,
        // which the lambda must find initialised.
        thread_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed) && WaitForIRQ(kCard)) {
                completed_.fetch_add(1, std::memory_order_relaxed);
            }
            done_ = true;
        });
        // Waits up to five seconds for the first request, so that the caller's first interrupt
        // does not arrive before the thread is waiting.
        bench().waitForPendingRequest(kCard, std::chrono::seconds(5));
    }
    ~WaitLoop() {
        stop_ = true;
        // One abort is not enough: the thread may have read stop_ as false but not yet entered
        // WaitForIRQ, and would then block after the abort had passed.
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

// Zero stands for not measured, as when a filter leaves a benchmark out.
double waitsPerSecond = 0;
double roundTripsPerSecond = 0;

void reportCounts(benchmark::State& state, const Counts& before, const Counts& after) {
    const Counts delta{after.raised - before.raised, after.delivered - before.delivered,
                       after.undelivered - before.undelivered};
    state.counters["raised"] = static_cast<double>(delta.raised);
    state.counters["delivered"] = static_cast<double>(delta.delivered);
    state.counters["undelivered"] = static_cast<double>(delta.undelivered);
    // Each raise must end up in exactly one of the two classes: 100 raised with 97 delivered and 3
    // undelivered passes, with 96 delivered it fails.
    if (delta.raised != delta.delivered + delta.undelivered) {
        state.SkipWithError("raised != delivered + undelivered");
    }
}

// The bench raises as fast as it can; one thread waits in a loop.
void BM_HandoffFullSpeed(benchmark::State& state) {
    for (auto _ : state) {
        const Counts before = countsNow();
        uint64_t completed = 0;
        double seconds = 0;
        {
            // The inner scope joins the waiting thread before the closing snapshot is taken;
            // completed is read inside it, while the waiter still exists.
            WaitLoop waiter;
            const auto start = Clock::now();
            while (Clock::now() - start < kRun)
                bench().raiseInterrupt(kCard);
            completed = waiter.completed();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        waitsPerSecond = static_cast<double>(completed) / seconds;
        state.counters["waits_per_s"] = waitsPerSecond;
        reportCounts(state, before, countsNow());
    }
}
BENCHMARK(BM_HandoffFullSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);

// Raises `count` interrupts evenly spaced at `rate`; true when none went undelivered.
bool noneUndeliveredAt(double rate, int count) {
    const Counts before = countsNow();
    WaitLoop waiter;
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        // Counted from start, not from the previous raise, so delays do not add up: at 1000 Hz,
        // raise 249 is due at 249 ms.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(interval * i);
        // Spins because the gaps get as short as 5 microseconds at 2e5 Hz, too fine for a sleep.
        while (Clock::now() < due) {
        }
        bench().raiseInterrupt(kCard);
    }
    return countsNow().undelivered == before.undelivered;
}

// The highest of a series of rates at which no interrupt goes undelivered.
void BM_HighestRateNoneUndelivered(benchmark::State& state) {
    for (auto _ : state) {
        double best = 0;
        // The rates ascend and the first loss ends the search: a loss at 2e4 reports 1e4, and a
        // loss at 1e3 reports 0.
        for (double rate : {1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5}) {
            const int count = static_cast<int>(rate / 4);  // a quarter of a second
            if (!noneUndeliveredAt(rate, count))
                break;
            best = rate;
        }
        state.counters["highest_rate_hz"] = best;
    }
}
BENCHMARK(BM_HighestRateNoneUndelivered)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the physical limit
// -----------------------------------------------------------------------------

struct PingPong {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int turn;  // 1: the child's, 0: the parent's
    int stop;
};

PingPong* sharedPingPong() {
    // Must be mapped before the fork, so that both processes see the same pages.
    void* memory =
        mmap(nullptr, sizeof(PingPong), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto* p = static_cast<PingPong*>(memory);
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    // Mutexes and condition variables are private to one process by default; both need this
    // attribute to work across the fork.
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
        // Tested again after each wake-up, since waits can wake spuriously; testing stop as well
        // lets the child leave while turn stays 0.
        while (p->turn != 1 && !p->stop)
            pthread_cond_wait(&p->cond, &p->mutex);
        if (p->stop)
            break;
        p->turn = 0;
        pthread_cond_broadcast(&p->cond);
    }
    pthread_mutex_unlock(&p->mutex);
    // Skips the static destructors and exit handlers copied by the fork; otherwise the child could
    // run ~BenchOnce and remove the parent's bench.
    _exit(0);
}

void BM_ProcessSharedCondvarPingPong(benchmark::State& state) {
    PingPong* p = sharedPingPong();
    if (!p) {
        state.SkipWithError("no shared memory");
        return;
    }
    const pid_t child = fork();
    if (child == 0)
        answerPings(p);
    for (auto _ : state) {
        uint64_t roundTrips = 0;
        const auto start = Clock::now();
        pthread_mutex_lock(&p->mutex);
        while (Clock::now() - start < kRun) {
            // The child can answer only once the wait below releases the mutex, so one round trip
            // is two hand-offs, 0 to 1 and back to 0.
            p->turn = 1;
            pthread_cond_broadcast(&p->cond);
            while (p->turn != 0)
                pthread_cond_wait(&p->cond, &p->mutex);
            ++roundTrips;
        }
        pthread_mutex_unlock(&p->mutex);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        roundTripsPerSecond = static_cast<double>(roundTrips) / seconds;
        state.counters["round_trips_per_s"] = roundTripsPerSecond;
    }
    pthread_mutex_lock(&p->mutex);
    // Set under the mutex so the change cannot fall between the child's test and its wait, where
    // the wake-up would be lost.
    p->stop = 1;
    pthread_cond_broadcast(&p->cond);
    pthread_mutex_unlock(&p->mutex);
    waitpid(child, nullptr, 0);
    munmap(p, sizeof(PingPong));
}
BENCHMARK(BM_ProcessSharedCondvarPingPong)->Iterations(1)->Unit(benchmark::kMillisecond);

// Completed waits per second over ping-pong round trips per second (target: at least 0.5).
void BM_HandoffToPingPongRatio(benchmark::State& state) {
    for (auto _ : state) {
        // For example, 60,000 waits against 100,000 round trips a second gives 0.6.
        state.counters["ratio"] =
            roundTripsPerSecond > 0 ? waitsPerSecond / roundTripsPerSecond : 0.0;
    }
}
BENCHMARK(BM_HandoffToPingPongRatio)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
