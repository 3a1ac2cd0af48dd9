// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * guest_test: the C API on the emulated test card through portvxd, run inside the emulated
 * machine (scripts/qemu-test.sh) with PORTVX_BACKEND=hardware. The card is the only one the
 * configuration claims; its scratch register +7 reads back what was written, setting bit 1 of +1
 * raises its interrupt and the daemon clears it with the configured sequence (bit 1 of +1 off,
 * then a read of +2) before it unmasks the line and wakes the waiter.
 *
 * Checks: one card with device ID 2 and the configured model name; register writes read back and
 * reads past the window are refused; a wait ended by the card's interrupt, twice; a wait ended by
 * AbortRequest from another process ("guest_test abort", started from here).
 *
 * An interrupt that comes while nothing waits is not kept for a later wait, and a process cannot
 * see from outside whether another thread's wait has begun, so the waiting thread gets a head
 * start and the interrupt is raised (and the abort sent) again until the wait ends.
 *
 * Prints one line per check; the last is "guest_test: ok" with exit status 0 when all held.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "portvx.h"

#define MODEL_NAME "VX-QT8 Emulated Test Card"

enum {
    kCard = 0,
    kDeviceId = 2,
    kWindow = 8,
    kScratch = 7,
    kInterruptEnable = 1,
    kInterruptId = 2,
    kTransmitterEmptyEnable = 0x02,
    kAttempts = 40,
    kAttemptMs = 500,
    kSettleMs = 2000,
    kHeadStartMs = 200,
    kTestSeconds = 120,
    kAbortCancelled = 0,
    kAbortNothingPending = 3,
};

static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("guest_test: FAILED: ", stdout);
    vprintf(format, args);
    putchar('\n');
    va_end(args);
    exit(1);
}

static void step(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("guest_test: ", stdout);
    vprintf(format, args);
    putchar('\n');
    va_end(args);
}

static void on_alarm(int signal_number) {
    (void)signal_number;
    static const char message[] = "guest_test: FAILED: not done within the time limit\n";
    ssize_t ignored = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

static void sleep_ms(int ms) {
    struct timespec pause = {.tv_sec = ms / 1000, .tv_nsec = (long)(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

static void check_card(void) {
    int32_t cards = GetNumCards();
    if (cards != 1) {
        fail("GetNumCards() = %d (last error 0x%x), expected 1", cards, PortvxGetLastError());
    }
    uint32_t device_id = 0;
    uint32_t base = 0;
    char name[64] = "";
    uint32_t name_size = sizeof name;
    if (!QueryCardInfo(kCard, &device_id, &base, &name_size, name)) {
        fail("QueryCardInfo(0) failed (last error 0x%x)", PortvxGetLastError());
    }
    if (device_id != kDeviceId || strcmp(name, MODEL_NAME) != 0 || name_size != sizeof MODEL_NAME) {
        fail("card 0 is device 0x%x \"%s\" (name size %u), expected 0x%x \"%s\"", device_id, name,
             name_size, kDeviceId, MODEL_NAME);
    }
    step("one card: device 0x%x \"%s\" at port 0x%x", device_id, name, base);
}

static void check_registers(void) {
    static const uint8_t patterns[] = {0x00, 0x5A, 0xA5, 0xFF, 0x3C};
    for (size_t i = 0; i < sizeof patterns; ++i) {
        if (!RelOutPortB(kCard, kScratch, patterns[i])) {
            fail("RelOutPortB(0, 7, 0x%02x) failed (last error 0x%x)", patterns[i],
                 PortvxGetLastError());
        }
        uint16_t back = RelInPortB(kCard, kScratch);
        if (back != patterns[i] || PortvxGetLastError() != PORTVX_ERROR_SUCCESS) {
            fail("RelInPortB(0, 7) = 0x%x (last error 0x%x) after 0x%02x was written", back,
                 PortvxGetLastError(), patterns[i]);
        }
    }
    uint16_t outside = RelInPortB(kCard, kWindow);
    if (outside != 0xFF || PortvxGetLastError() != PORTVX_ERROR_BAD_OFFSET) {
        fail("RelInPortB(0, 8) = 0x%x (last error 0x%x), expected 0xFF and a bad offset", outside,
             PortvxGetLastError());
    }
    step("scratch register +7 reads back 5 patterns; +8 is outside the window");
}

/* One WaitForIRQ on its own thread; the main thread waits for its end with a time limit. */
struct waiter {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t ended;
    int done;
    int32_t result;
    uint32_t error;
};

static void* wait_for_interrupt(void* argument) {
    struct waiter* waiter = argument;
    int32_t result = WaitForIRQ(kCard);
    uint32_t error = PortvxGetLastError();
    pthread_mutex_lock(&waiter->lock);
    waiter->result = result;
    waiter->error = error;
    waiter->done = 1;
    pthread_cond_signal(&waiter->ended);
    pthread_mutex_unlock(&waiter->lock);
    return NULL;
}

static void start_waiter(struct waiter* waiter) {
    memset(waiter, 0, sizeof *waiter);
    pthread_mutex_init(&waiter->lock, NULL);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&waiter->ended, &attributes);
    pthread_condattr_destroy(&attributes);
    if (pthread_create(&waiter->thread, NULL, wait_for_interrupt, waiter) != 0) {
        fail("pthread_create");
    }
}

/* True when the wait has ended within ms milliseconds. */
static int waiter_ended(struct waiter* waiter, int ms) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&waiter->lock);
    while (!waiter->done) {
        if (pthread_cond_timedwait(&waiter->ended, &waiter->lock, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    int done = waiter->done;
    pthread_mutex_unlock(&waiter->lock);
    return done;
}

static void finish_waiter(struct waiter* waiter) {
    pthread_join(waiter->thread, NULL);
    pthread_cond_destroy(&waiter->ended);
    pthread_mutex_destroy(&waiter->lock);
}

static void check_interrupt(int round) {
    struct waiter waiter;
    start_waiter(&waiter);
    sleep_ms(kHeadStartMs);
    int raised = 0;
    while (raised < kAttempts) {
        if (!RelOutPortB(kCard, kInterruptEnable, kTransmitterEmptyEnable)) {
            fail("RelOutPortB(0, 1, 0x02) failed (last error 0x%x)", PortvxGetLastError());
        }
        ++raised;
        if (waiter_ended(&waiter, kAttemptMs)) {
            break;
        }
    }
    if (!waiter_ended(&waiter, 0)) {
        fail("round %d: no interrupt ended the wait after %d raises", round, raised);
    }
    finish_waiter(&waiter);
    if (waiter.result == 0 || waiter.error != PORTVX_ERROR_SUCCESS) {
        fail("round %d: WaitForIRQ(0) = %d, last error 0x%x", round, waiter.result, waiter.error);
    }
    /* A raise that crossed the wake-up sets the bit again until the daemon has cleared it. */
    uint16_t enable = RelInPortB(kCard, kInterruptEnable);
    for (int polls = 0; (enable & kTransmitterEmptyEnable) && polls < kSettleMs / 50; ++polls) {
        sleep_ms(50);
        enable = RelInPortB(kCard, kInterruptEnable);
    }
    if (enable & kTransmitterEmptyEnable) {
        fail("round %d: +1 reads 0x%02x after the interrupt: the source was not cleared", round,
             enable);
    }
    step("round %d: the interrupt ended the wait (%d raise%s); the daemon cleared bit 1 of +1",
         round, raised, raised == 1 ? "" : "s");
}

/* Runs "guest_test abort" and returns its exit status. */
static int run_abort_process(void) {
    pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        char* arguments[] = {"guest_test", "abort", NULL};
        execv("/proc/self/exe", arguments);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static void check_abort(void) {
    /* Source off, and time for an interrupt of the rounds before to pass without a waiter. */
    RelOutPortB(kCard, kInterruptEnable, 0x00);
    RelInPortB(kCard, kInterruptId);
    sleep_ms(kSettleMs);
    struct waiter waiter;
    start_waiter(&waiter);
    int attempts = 0;
    int cancelled = 0;
    while (!cancelled && attempts < kAttempts) {
        ++attempts;
        int status = run_abort_process();
        if (status == kAbortCancelled) {
            cancelled = 1;
        } else if (status == kAbortNothingPending) {
            sleep_ms(kAttemptMs / 5);
        } else {
            fail("the aborting process ended with status %d", status);
        }
    }
    if (!cancelled || !waiter_ended(&waiter, kAttempts * kAttemptMs)) {
        fail("AbortRequest from another process did not end the wait (%d attempts)", attempts);
    }
    finish_waiter(&waiter);
    if (waiter.result != 0 || waiter.error != PORTVX_ERROR_ABORTED) {
        fail("aborted WaitForIRQ(0) = %d, last error 0x%x, expected 0 and 0x%x", waiter.result,
             waiter.error, PORTVX_ERROR_ABORTED);
    }
    step("AbortRequest from another process ended the wait (%d attempt%s)", attempts,
         attempts == 1 ? "" : "s");
}

/* The process that aborts: 0 when it cancelled a wait, 3 when nothing was pending yet. */
static int abort_wait(void) {
    if (AbortRequest(kCard)) {
        return kAbortCancelled;
    }
    uint32_t error = PortvxGetLastError();
    if (error == PORTVX_ERROR_SUCCESS) {
        return kAbortNothingPending;
    }
    printf("guest_test abort: AbortRequest(0) failed with last error 0x%x\n", error);
    return 1;
}

/* "guest_test restart", run while init kills portvxd and starts it again: the daemon's death ends
 * a pending wait (no driver), this very process then reaches the card through the next daemon
 * (which can open the card's group only once this process has let go of the old device fd), and
 * an interrupt ends a new wait. */
static int check_restart(void) {
    struct waiter waiter;
    start_waiter(&waiter);
    sleep_ms(kHeadStartMs);
    step("restart: waiting on card 0 while the daemon is killed");
    if (!waiter_ended(&waiter, kAttempts * kAttemptMs)) {
        fail("restart: the daemon's death did not end the wait");
    }
    finish_waiter(&waiter);
    if (waiter.result != 0 || waiter.error != PORTVX_ERROR_NO_DRIVER) {
        fail("restart: WaitForIRQ(0) = %d, last error 0x%x, expected 0 and 0x%x", waiter.result,
             waiter.error, PORTVX_ERROR_NO_DRIVER);
    }
    step("restart: the wait ended with the no-driver error");
    int polls = 0;
    for (;;) {
        RelOutPortB(kCard, kScratch, 0xC3);
        if (PortvxGetLastError() == PORTVX_ERROR_SUCCESS && RelInPortB(kCard, kScratch) == 0xC3) {
            break;
        }
        if (++polls > kAttempts * kAttemptMs / 50) {
            fail("restart: the card was not reached through the next daemon (last error 0x%x)",
                 PortvxGetLastError());
        }
        sleep_ms(50);
    }
    step("restart: the same process reached the card through the next daemon");
    check_interrupt(3);
    step("restart ok");
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "abort") == 0) {
        return abort_wait();
    }
    if (argc == 2 && strcmp(argv[1], "denied") == 0) {
        /* A user outside group portvx: the service's socket is out of reach. */
        int32_t cards = GetNumCards();
        uint32_t error = PortvxGetLastError();
        if (cards != 0 || error != PORTVX_ERROR_ACCESS_DENIED) {
            printf(
                "guest_test: FAILED: outside group portvx GetNumCards() = %d, last error 0x%x, "
                "expected 0 and 0x%x\n",
                cards, error, PORTVX_ERROR_ACCESS_DENIED);
            return 1;
        }
        step("a user outside group portvx gets the access-denied error");
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "restart") == 0) {
        setvbuf(stdout, NULL, _IOLBF, 0);
        signal(SIGALRM, on_alarm);
        alarm(kTestSeconds);
        return check_restart();
    }
    if (argc != 1) {
        fprintf(stderr, "usage: guest_test [abort | restart | denied]\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    signal(SIGALRM, on_alarm);
    alarm(kTestSeconds);
    check_card();
    check_registers();
    check_interrupt(1);
    check_interrupt(2);
    check_abort();
    step("ok");
    return 0;
}
