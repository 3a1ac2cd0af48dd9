// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// portvx monitor and wait-irq: commands that wait, ended by a count, a timeout or Ctrl-C.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"
#include "lines.h"
#include "portvx.h"

namespace portvxcli {

namespace {

using Clock = std::chrono::steady_clock;

// Ends a waiting command from a thread of its own: on SIGINT, SIGTERM or SIGHUP, or when the
// timeout passes, it runs `stop` again and again until the command says it is done (a wait that
// begins just after one stop is ended by the next). The signals are blocked in every thread, so
// that they reach only this one and never interrupt a driver call.
class Stopper {
  public:
    // The deadline is set before the thread starts, so the thread can read it without a lock. A
    // timeout of 0 leaves it empty, and then only a signal stops the command.
    Stopper(double timeoutSeconds, std::function<void()> stop) : stop_(std::move(stop)) {
        if (timeoutSeconds > 0)
            deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
        thread_ = std::thread([this] { watch(); });
    }
    // Joining waits for a stop call that is still running, so whatever `stop` uses must outlive
    // this object. The thread notices done_ after its current slice or sleep, about 10 ms.
    ~Stopper() {
        done_ = true;
        thread_.join();
    }
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    // Why the command was stopped, if it was.
    bool interrupted() const { return interrupted_; }
    bool timedOut() const { return timedOut_; }
    // At most one of the two flags becomes true, because the watching thread looks for no further
    // cause once one is set.
    bool stopped() const { return interrupted_ || timedOut_; }

    // Changes only the calling thread's mask, which threads created later inherit. It must
    // therefore run before the monitor or a Stopper starts a thread; a thread that left SIGINT
    // unblocked could receive it and end the process by its default action.
    static void blockSignals() {
        const sigset_t set = signals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

  private:
    static sigset_t signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        return set;
    }

    void watch() {
        const sigset_t set = signals();
        // Ten milliseconds: how long one wait for a signal lasts, and so how late the deadline or
        // done_ may be noticed.
        const timespec slice{0, 10'000'000};
        while (!done_) {
            if (stopped()) {
                stop_();
            } else if (sigtimedwait(&set, nullptr, &slice) > 0) {
                // The flag is set before the stop call, so a command woken by it already finds
                // stopped() true and does not begin another wait.
                interrupted_ = true;
                stop_();
            } else if (deadline_ && Clock::now() >= *deadline_) {
                timedOut_ = true;
                stop_();
            }
            // Once stopped, the loop no longer waits in sigtimedwait, so this sleep spaces out the
            // repeated stop calls.
            if (stopped() && !done_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::function<void()> stop_;
    std::optional<Clock::time_point> deadline_;
    std::atomic<bool> done_{false};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> timedOut_{false};
    std::thread thread_;
};

const char* sourceText(int32_t source, double periodMs) {
    // Static, so that the returned pointer stays valid after the call; the next polling text
    // overwrites it.
    static std::string polling;
    switch (source) {
        case PORTVX_MONITOR_LINE_HISTORY:
            return "the bench's line history";
        case PORTVX_MONITOR_CHANGE_OF_STATE:
            return "change-of-state interrupts";
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "polling every %g ms", periodMs);
            polling = text;
            return polling.c_str();
        }
    }
}

const char* sourceName(int32_t source) {
    switch (source) {
        case PORTVX_MONITOR_LINE_HISTORY:
            return "line-history";
        case PORTVX_MONITOR_CHANGE_OF_STATE:
            return "change-of-state";
        default:
            return "polling";
    }
}

uint32_t maskOf(const std::vector<uint32_t>& lines) {
    uint32_t mask = 0;
    for (uint32_t line : lines)
        mask |= 1u << line;
    return mask;
}

std::string secondsText(uint64_t ns) {
    char text[32];
    // Integer arithmetic keeps every nanosecond, and the fraction is padded to nine digits:
    // 1,005,000,000 ns prints as 1.005000000.
    std::snprintf(text, sizeof text, "%llu.%09llu",
                  static_cast<unsigned long long>(ns / 1'000'000'000),
                  static_cast<unsigned long long>(ns % 1'000'000'000));
    return text;
}

uint32_t periodUsOf(double periodMs) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(periodMs >= 0.1 && periodMs <= 1000))
        throw Refused("--period must be from 0.1 to 1000 milliseconds");
    // Rounds rather than truncates, since a decimal fraction times 1000 can fall just below the
    // whole number. The range gives 100 to 1,000,000 microseconds.
    return static_cast<uint32_t>(std::lround(periodMs * 1000));
}

void printStart(const Options& options, const Backend& taken, int32_t card, uint32_t group,
                const std::vector<uint32_t>& lines, int32_t source, uint32_t levels) {
    if (options.json) {
        Json start;
        addBackend(start, taken);
        start["card"] = card;
        start["group"] = group;
        start["source"] = sourceName(source);
        if (source == PORTVX_MONITOR_POLLING)
            start["periodMs"] = options.periodMs;
        Json now = Json::object();
        for (uint32_t line : lines)
            now[lineName(line)] = (levels >> line) & 1;
        start["levels"] = now;
        // Flushed, so that a program reading through a pipe learns the source and first levels
        // before any edge arrives.
        std::cout << start.dump() << std::endl;
        return;
    }
    std::cout << "monitoring card " << card << " group " << group << " by "
              << sourceText(source, options.periodMs) << ":";
    for (uint32_t line : lines)
        std::cout << " " << lineName(line) << "=" << ((levels >> line) & 1);
    std::cout << std::endl;
}

// Does not flush; monitorLines does that once per batch. The JSON time is a double, which holds
// about 15 to 17 significant digits, while the text form keeps all nine decimals.
void printEdge(const Options& options, const PortvxEdge& edge) {
    const char* direction = edge.rising ? "rising" : "falling";
    if (options.json) {
        std::cout << Json{{"time", static_cast<double>(edge.timeNs) / 1e9},
                          {"line", lineName(edge.line)},
                          {"edge", direction},
                          {"sequence", edge.sequence}}
                         .dump()
                  << "\n";
    } else {
        std::cout << secondsText(edge.timeNs) << " " << lineName(edge.line) << " " << direction
                  << "\n";
    }
}

void printLost(const Options& options, uint64_t lost) {
    if (options.json)
        std::cout << Json{{"lost", lost}}.dump() << "\n";
    else
        std::cout << "lost " << lost << " edge" << (lost == 1 ? "" : "s") << "\n";
}

// The end of a counted wait that timed out before its count: a failure, said on stderr.
int endOfCount(const Options& options, long seen, const char* what) {
    // With a count of 4 and 2 seen this reports "timed out after 2 of 4" and returns 1. Without a
    // count, or with the count reached, a timeout is a normal end.
    if (options.count > 0 && seen < options.count) {
        std::cerr << "portvx: timed out after " << seen << " of " << options.count << " " << what
                  << "\n";
        return kFailed;
    }
    return 0;
}

}  // namespace

int monitorLines(const Options& options) {
    // The arguments are parsed before the driver is asked anything, so a malformed number is
    // refused with exit 2 whatever the state of the station.
    const int32_t card = parseCard(options.card);
    const uint32_t group = parseDecimal("GROUP", options.group, 7);
    const std::vector<uint32_t> lines = linesNamed(options.lines);
    const uint32_t periodUs = periodUsOf(options.periodMs);
    const Backend taken = backend();
    requireCard(card);
    groupBase(card, group);   // refuses a group the card does not have
    Stopper::blockSignals();  // before the monitor's thread starts, so it inherits the mask
    PortvxMonitor* monitor = PortvxMonitorOpen(card, group, maskOf(lines), periodUs, options.poll);
    if (!monitor)
        failWithLastError("card " + std::to_string(card) + " group " + std::to_string(group) +
                          " cannot be monitored");
    uint32_t levels = 0;
    const int32_t source = PortvxMonitorSource(monitor, &levels);
    // In JSON the backend is part of the start object, so that each output line remains one
    // complete object.
    if (!options.json)
        printBackend(taken);
    printStart(options, taken, card, group, lines, source, levels);
    long seen = 0;
    uint32_t error = PORTVX_ERROR_SUCCESS;
    bool timedOut = false;
    {
        // The inner block ends the Stopper, and with it its thread, before the monitor is closed;
        // otherwise a late wake could reach a closed monitor.
        Stopper stopper(options.timeout, [monitor] { PortvxMonitorWake(monitor); });
        PortvxEdge edges[256];
        while (!stopper.stopped() && (options.count == 0 || seen < options.count)) {
            uint64_t lost = 0;
            const int32_t got = PortvxMonitorRead(monitor, edges, 256, -1, &lost);
            if (got < 0) {
                // Saved at once, because later driver calls, the close among them, may replace the
                // last error.
                error = PortvxGetLastError();
                break;
            }
            if (lost)
                printLost(options, lost);
            // One read can return more edges than are still wanted: with a count of 4, 3 seen and
            // 5 read, one is printed and the rest are dropped. Lost edges do not count as seen.
            for (int32_t i = 0; i < got && (options.count == 0 || seen < options.count);
                 ++i, ++seen)
                printEdge(options, edges[i]);
            std::cout.flush();
        }
        timedOut = stopper.timedOut();
    }
    PortvxMonitorClose(monitor);
    if (error != PORTVX_ERROR_SUCCESS) {
        throw Failed(std::string("monitoring ended: ") + PortvxErrorName(error) + " (" +
                     PortvxErrorText(error) + ")");
    }
    // Ctrl-C returns 0 even short of the count; only a timeout can turn a missing count into a
    // failure.
    return timedOut ? endOfCount(options, seen, "edges") : 0;
}

int waitForInterrupts(const Options& options) {
    const int32_t card = parseCard(options.card);
    const Backend taken = backend();
    if (options.json) {
        Json start;
        addBackend(start, taken);
        start["card"] = card;
        std::cout << start.dump() << std::endl;
    } else {
        // Printed before the card is checked, so a missing card is reported together with the
        // backend that lacks it.
        printBackend(taken);
    }
    requireCard(card);
    Stopper::blockSignals();
    long seen = 0;
    uint32_t error = PORTVX_ERROR_SUCCESS;
    // Interrupt times are measured from here, on the steady clock, to the moment the wait
    // returned.
    const Clock::time_point start = Clock::now();
    bool timedOut = false;
    {
        Stopper stopper(options.timeout, [card] { AbortRequest(card); });
        while (!stopper.stopped() && (options.count == 0 || seen < options.count)) {
            if (WaitForIRQ(card)) {
                ++seen;
                const auto at =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                        .count();
                if (options.json)
                    std::cout
                        << Json{{"interrupt", seen}, {"time", static_cast<double>(at) / 1e9}}.dump()
                        << std::endl;
                else
                    std::cout << "interrupt " << seen << " at "
                              << secondsText(static_cast<uint64_t>(at)) << std::endl;
                continue;
            }
            // An abort of this command's own (Ctrl-C, the timeout) ends it; one by another
            // program only the wait it ended.
            error = PortvxGetLastError();
            // Clearing the error lets the loop condition decide: if this command's Stopper made
            // the abort, stopped() is already true and the loop ends, otherwise it waits again.
            if (error == PORTVX_ERROR_ABORTED)
                error = PORTVX_ERROR_SUCCESS;
            else
                break;
        }
        timedOut = stopper.timedOut();
    }
    if (error != PORTVX_ERROR_SUCCESS) {
        throw Failed("waiting for card " + std::to_string(card) + "'s interrupt failed: " +
                     PortvxErrorName(error) + " (" + PortvxErrorText(error) + ")");
    }
    // The total is printed after a count, a timeout or Ctrl-C alike, but not after a driver error,
    // which has thrown above. A timeout short of the count then adds its message on stderr.
    if (options.json)
        std::cout << Json{{"interrupts", seen}}.dump() << "\n";
    else
        std::cout << seen << " interrupt" << (seen == 1 ? "" : "s") << "\n";
    return timedOut ? endOfCount(options, seen, "interrupts") : 0;
}

}  // namespace portvxcli
