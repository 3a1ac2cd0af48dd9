// Register access through the C API on a private bench, trace included: alone, and with a second
// thread hammering the same card. The reference, the shared-memory floor: a robust
// process-shared mutex in a shared mapping taken and given back around one store, which every
// bench call pays at least. Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true for medians of interleaved rounds.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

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

BENCHMARK(BM_SharedMutexFloor);
BENCHMARK(BM_RelInPortB)->Arg(0)->Arg(1);
BENCHMARK(BM_RelInPortL)->Arg(0)->Arg(1);
BENCHMARK(BM_RelOutPortB)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
