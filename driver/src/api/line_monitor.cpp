// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// Line monitors (PortvxMonitorOpen and the rest): a thread per monitor turns what its source
// gives (the bench's line history, change-of-state captures, or polled ports) into edges, kept
// until the program reads them.
#include "api/line_monitor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "api/backend.h"
#include "api/last_error.h"
#include "portvx.h"
#include "segment/process.h"

struct PortvxMonitor {
    int32_t card = 0;
    uint32_t group = 0;
    uint32_t mask = 0;
    std::chrono::microseconds period{1000};
    int32_t source = PORTVX_MONITOR_POLLING;
    uint32_t openLevels = 0;
    portvx::detail::GroupSnapshot snapshot;
    uint64_t openNs = 0;  // monotonic; the bench's time for the line history

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PortvxEdge> edges;
    uint64_t lost = 0;
    uint64_t nextSequence = 0;
    uint32_t lastLevels = 0;
    uint32_t failure = PORTVX_ERROR_SUCCESS;  // the source's error once it failed
    bool stopping = false;
    bool woken = false;
    bool finished = false;
    std::thread worker;
};

namespace portvx::detail {
namespace {

// Unread edges beyond this are counted as lost: a program that stops reading costs memory only
// up to here.
constexpr size_t kMaxUnreadEdges = 65536;

uint32_t packLevels(const uint8_t levels[3]) {
    return levels[0] | (static_cast<uint32_t>(levels[1]) << 8) |
           (static_cast<uint32_t>(levels[2]) << 16);
}

// Lock held: the edges between the levels recorded last and `levels`, lowest line first.
void addLevels(PortvxMonitor& monitor, uint32_t levels, uint64_t timeNs) {
    const uint32_t changedLines = (levels ^ monitor.lastLevels) & monitor.mask;
    monitor.lastLevels = levels;
    for (uint32_t line = 0; line < 24; ++line) {
        if (!(changedLines & (1u << line)))
            continue;
        const uint64_t sequence = monitor.nextSequence++;
        if (monitor.edges.size() >= kMaxUnreadEdges) {
            ++monitor.lost;
            continue;
        }
        monitor.edges.push_back({timeNs, sequence, line, (levels >> line) & 1u});
    }
    if (changedLines)
        monitor.changed.notify_all();
}

void fail(PortvxMonitor& monitor, uint32_t error) {
    std::lock_guard lock(monitor.mutex);
    monitor.failure = error != PORTVX_ERROR_SUCCESS ? error : PORTVX_ERROR_NO_DRIVER;
    monitor.changed.notify_all();
}

// Sleeps one period or until the monitor stops; false once it stops.
bool restOnePeriod(PortvxMonitor& monitor) {
    std::unique_lock lock(monitor.mutex);
    monitor.changed.wait_for(lock, monitor.period, [&] { return monitor.stopping; });
    return !monitor.stopping;
}

uint64_t sinceOpen(const PortvxMonitor& monitor) {
    return monotonicNs() - monitor.openNs;
}

// Lock held: the watched lines' edges the changes of the line history missed (overwritten in its
// ring before they were read), from the bench's count of each line's edges: what the counts
// grew by beyond the edges the changes show. A change after a gap may show no edge where the
// lost ones flipped a line twice, so counting lost changes instead would come out short.
uint64_t edgesMissed(const PortvxMonitor& monitor, const std::vector<GroupChange>& changes,
                     const uint32_t (&counted)[24], const uint32_t (&now)[24]) {
    uint32_t shown[24] = {};
    uint32_t levels = monitor.lastLevels;
    for (const GroupChange& change : changes) {
        const uint32_t next = packLevels(change.levels);
        for (uint32_t line = 0; line < 24; ++line)
            shown[line] += ((next ^ levels) >> line) & 1u;
        levels = next;
    }
    uint64_t missed = 0;
    for (uint32_t line = 0; line < 24; ++line) {
        // Wrapping counts: the difference is right across a wrap. A reset of the bench records
        // its first levels without an edge, so the changes may show more: none missed then.
        const uint32_t grown = now[line] - counted[line];
        if ((monitor.mask >> line) & 1u)
            missed += grown > shown[line] ? grown - shown[line] : 0;
    }
    return missed;
}

void followLineHistory(PortvxMonitor& monitor) {
    uint64_t since = monitor.snapshot.historyEnd;
    uint32_t counted[24];
    std::copy_n(monitor.snapshot.lineEdges, 24, counted);
    std::vector<GroupChange> changes;
    do {
        changes.clear();
        uint64_t lostChanges = 0;  // of every group: the edge counts tell this group's
        uint32_t now[24] = {};
        if (!groupChanges(monitor.card, monitor.group, &since, &changes, &lostChanges, now))
            return fail(monitor, lastError());
        std::lock_guard lock(monitor.mutex);
        const uint64_t missed = edgesMissed(monitor, changes, counted, now);
        std::copy_n(now, 24, counted);
        monitor.lost += missed;
        if (missed)
            monitor.changed.notify_all();
        for (const GroupChange& change : changes) {
            const uint64_t at =
                change.benchNs > monitor.openNs ? change.benchNs - monitor.openNs : 0;
            addLevels(monitor, packLevels(change.levels), at);
        }
    } while (restOnePeriod(monitor));
}

// The group's three ports as a program reads them; false with the last error.
bool readPorts(const PortvxMonitor& monitor, uint32_t* levels) {
    uint8_t ports[3];
    for (uint32_t port = 0; port < 3; ++port) {
        ports[port] = static_cast<uint8_t>(
            relIn<8>(monitor.card, monitor.snapshot.groupOffset + 4 * monitor.group + port));
        if (lastError() != PORTVX_ERROR_SUCCESS)
            return false;
    }
    *levels = packLevels(ports);
    return true;
}

void pollPorts(PortvxMonitor& monitor) {
    do {
        uint32_t levels = 0;
        if (!readPorts(monitor, &levels))
            return fail(monitor, lastError());
        const uint64_t at = sinceOpen(monitor);
        std::lock_guard lock(monitor.mutex);
        addLevels(monitor, levels, at);
    } while (restOnePeriod(monitor));
}

void awaitChangesOfState(PortvxMonitor& monitor) {
    std::vector<uint8_t> captured(3 * (monitor.group + 1));
    for (;;) {
        const int32_t interrupted = cosWaitForIrq(monitor.card, monitor.group + 1, captured.data());
        const uint32_t error = lastError();
        std::lock_guard lock(monitor.mutex);
        if (monitor.stopping)
            return;
        if (interrupted) {
            addLevels(monitor, packLevels(&captured[3 * monitor.group]), sinceOpen(monitor));
        } else if (error != PORTVX_ERROR_ABORTED) {  // an abort from elsewhere: waits on
            monitor.failure = error != PORTVX_ERROR_SUCCESS ? error : PORTVX_ERROR_NO_DRIVER;
            monitor.changed.notify_all();
            return;
        }
    }
}

void runMonitor(PortvxMonitor& monitor) {
    switch (monitor.source) {
        case PORTVX_MONITOR_LINE_HISTORY:
            followLineHistory(monitor);
            break;
        case PORTVX_MONITOR_CHANGE_OF_STATE:
            awaitChangesOfState(monitor);
            break;
        default:
            pollPorts(monitor);
            break;
    }
    std::lock_guard lock(monitor.mutex);
    monitor.finished = true;
    monitor.changed.notify_all();
}

constexpr uint32_t kAllLines = (1u << 24) - 1;

int32_t chooseSource(const GroupSnapshot& snapshot, uint32_t group, bool preferPolling) {
    if (preferPolling)
        return PORTVX_MONITOR_POLLING;
    if (snapshot.lineHistory)
        return PORTVX_MONITOR_LINE_HISTORY;
    if (snapshot.cosGroups > group)
        return PORTVX_MONITOR_CHANGE_OF_STATE;
    return PORTVX_MONITOR_POLLING;
}

// The levels the monitor starts from: the bench's as recorded, a real card's as read now.
bool openingLevels(PortvxMonitor& monitor) {
    if (monitor.source == PORTVX_MONITOR_LINE_HISTORY) {
        monitor.openLevels = packLevels(monitor.snapshot.levels);
        monitor.openNs = monitor.snapshot.benchNs;
        return true;
    }
    monitor.openNs = monotonicNs();
    return readPorts(monitor, &monitor.openLevels);
}

}  // namespace

PortvxMonitor* openMonitor(int32_t card, uint32_t group, uint32_t lineMask, uint32_t periodUs,
                           bool preferPolling) {
    if (periodUs == 0)
        periodUs = 1000;
    if (lineMask == 0 || (lineMask & ~kAllLines) || periodUs < 100 || periodUs > 1'000'000) {
        setLastError(PORTVX_ERROR_BAD_ARGUMENT);
        return nullptr;
    }
    auto monitor = std::make_unique<PortvxMonitor>();
    monitor->card = card;
    monitor->group = group;
    monitor->mask = lineMask;
    monitor->period = std::chrono::microseconds(periodUs);
    if (!groupSnapshot(card, group, &monitor->snapshot))
        return nullptr;
    monitor->source = chooseSource(monitor->snapshot, group, preferPolling);
    if (!openingLevels(*monitor))
        return nullptr;
    monitor->lastLevels = monitor->openLevels;
    PortvxMonitor& started = *monitor;
    started.worker = std::thread([&started] { runMonitor(started); });
    setLastError(PORTVX_ERROR_SUCCESS);
    return monitor.release();
}

int32_t monitorSource(const PortvxMonitor* monitor, uint32_t* levels) {
    if (!monitor) {
        setLastError(PORTVX_ERROR_BAD_ARGUMENT);
        return 0;
    }
    if (levels)
        *levels = monitor->openLevels & monitor->mask;
    setLastError(PORTVX_ERROR_SUCCESS);
    return monitor->source;
}

int32_t readMonitor(PortvxMonitor* monitor, PortvxEdge* edges, uint32_t capacity, int32_t timeoutMs,
                    uint64_t* lost) {
    if (!monitor || (!edges && capacity > 0)) {
        setLastError(PORTVX_ERROR_BAD_ARGUMENT);
        return -1;
    }
    std::unique_lock lock(monitor->mutex);
    const auto ready = [&] {
        return !monitor->edges.empty() || monitor->lost > 0 || monitor->woken ||
               monitor->failure != PORTVX_ERROR_SUCCESS;
    };
    if (timeoutMs < 0)
        monitor->changed.wait(lock, ready);
    else
        monitor->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    monitor->woken = false;
    const auto taken = static_cast<uint32_t>(std::min<size_t>(capacity, monitor->edges.size()));
    std::copy_n(monitor->edges.begin(), taken, edges);
    monitor->edges.erase(monitor->edges.begin(), monitor->edges.begin() + taken);
    if (lost)
        *lost = monitor->lost;
    monitor->lost = 0;
    if (taken == 0 && monitor->failure != PORTVX_ERROR_SUCCESS) {
        setLastError(monitor->failure);
        return -1;
    }
    setLastError(PORTVX_ERROR_SUCCESS);
    return static_cast<int32_t>(taken);
}

int32_t wakeMonitor(PortvxMonitor* monitor) {
    if (!monitor) {
        setLastError(PORTVX_ERROR_BAD_ARGUMENT);
        return 0;
    }
    std::lock_guard lock(monitor->mutex);
    monitor->woken = true;
    monitor->changed.notify_all();
    setLastError(PORTVX_ERROR_SUCCESS);
    return 1;
}

void closeMonitor(PortvxMonitor* monitor) {
    if (!monitor)
        return;
    std::unique_lock lock(monitor->mutex);
    monitor->stopping = true;
    monitor->changed.notify_all();
    // A change-of-state wait ends only by an abort; one that is about to begin when the first
    // abort comes is aborted by the next.
    while (!monitor->finished) {
        if (monitor->source == PORTVX_MONITOR_CHANGE_OF_STATE) {
            lock.unlock();
            abortRequest(monitor->card);
            lock.lock();
        }
        monitor->changed.wait_for(lock, std::chrono::milliseconds(1),
                                  [&] { return monitor->finished; });
    }
    lock.unlock();
    monitor->worker.join();
    delete monitor;
    setLastError(PORTVX_ERROR_SUCCESS);
}

}  // namespace portvx::detail
