// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// main() of the widget tests: a QApplication on the offscreen platform around GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRunnable>
#include <QThreadPool>

#include "common/ButtonStyle.h"
#include "common/Keyboard.h"
#include "common/WindowSetup.h"

#include <cstdio>
#include <cstdlib>
#include <latch>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {

// Qt's raster engine fills long spans on the threads of the global pool and hands the work over
// with its own futex-based semaphores, which the thread sanitizer cannot see (Qt is not built
// with it). Those threads never run our code: the sanitizer ignores what they do while the tests
// run.
class PoolThreadStep : public QRunnable {
  public:
    PoolThreadStep(void (*step)(), std::latch& started, std::latch& done)
        : step_(step), started_(started), done_(done) {
        __tsan_release(this);  // handed over through the pool's own locking
    }
    void run() override {
        __tsan_acquire(this);
        step_();
        started_.arrive_and_wait();  // each pool thread takes exactly one step
        done_.count_down();
    }

  private:
    void (*step_)();
    std::latch& started_;
    std::latch& done_;
};

void onEveryPoolThread(void (*step)()) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    std::latch started(threads);
    std::latch done(threads);
    for (int i = 0; i < threads; ++i)
        pool->start(new PoolThreadStep(step, started, done));
    done.wait();
}

void ignoreQtPaintThreads() {
    QThreadPool::globalInstance()->setExpiryTimeout(-1);  // the same threads to the end
    onEveryPoolThread(__tsan_ignore_thread_begin);
}

// The pool's threads must not end while ignored, and Qt's teardown of its pool is as invisible
// to the sanitizer as its painting: leave without tearing down. The tests run with
// halt_on_error, so a race has already failed the run before this point.
[[noreturn]] void exitWithoutTeardown(int result) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}

}  // namespace
#else
namespace {
void ignoreQtPaintThreads() {}
int exitWithoutTeardown(int result) {
    return result;
}
}  // namespace
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The programs' style, as applyIdentity gives it: the windows are tested as they are shown.
    common::applyCheckedButtonStyle();
    common::installKeyboardHandling();
    common::installScreenFitting();
    ignoreQtPaintThreads();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    exitWithoutTeardown(result);
    return result;
}
