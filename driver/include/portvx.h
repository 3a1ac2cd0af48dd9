// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * portvx.h - the PORTVX driver library: every access the tools make to a digital I/O card.
 *
 * Contract (it holds for every function below):
 *
 *  Cards      A card is named by its card number, 0 to GetNumCards() - 1. Register offsets are
 *             relative to the card's base address and must lie, with the whole access, inside
 *             the card's register window; InPortB alone takes an absolute port address.
 *
 *  Errors     Every call sets the calling thread's last-error code, read with
 *             PortvxGetLastError(): 0 after a call that succeeded, else one of the PORTVX_ERROR_
 *             codes below. Nothing crashes on bad arguments:
 *               - bad card number or offset: a read returns all ones for its width (0xFF, 0xFFFF,
 *                 0xFFFFFFFF), a write is dropped, no other card changes;
 *               - no usable bench (bad PORTVX_BENCH name, refused or damaged segment, a bench
 *                 lock that cannot be taken): GetNumCards returns 0 and every card call fails
 *                 with PORTVX_ERROR_NO_BENCH; the reason is printed once on stderr;
 *               - a fault inside the library (memory running out, say): the call returns its
 *                 failure value, as for a bad card, with PORTVX_ERROR_INTERNAL, and the first
 *                 such fault of the process is printed on stderr. No exception ever leaves a
 *                 call, and a later call may succeed.
 *
 *  Threads    Every function may be called from any thread and any process at once; a card's
 *             registers are shared by all processes of the user, as with a kernel driver.
 *
 *  Blocking   WaitForIRQ and COSWaitForIRQ block until an interrupt comes or AbortRequest on the
 *             same card (from any thread or process) cancels them. A card holds at most one
 *             pending request (an interrupt wait, a change-of-state wait or a WDGHandleIRQ
 *             handler); a second one fails at once with last error PORTVX_ERROR_PENDING.
 *             A bench reset ends every pending wait (PORTVX_ERROR_BAD_CARD); the kernel driver
 *             going away ends it too (PORTVX_ERROR_NO_DRIVER), and so does the bench's removal
 *             (or its making anew under its name) within 200 ms (PORTVX_ERROR_NO_BENCH).
 *             Every other function returns at once.
 *
 *  Backend    PORTVX_BACKEND chooses: "bench", "hardware" or "auto" (the default: the real
 *             cards wherever the portvxd service is installed, its socket or its unit present,
 *             even when it is stopped or serves no card (0 cards then, the reason from
 *             PortvxGetBackend); the bench only on a machine without it; a set PORTVX_BENCH
 *             means the bench). Any other value fails every call with
 *             PORTVX_ERROR_BAD_BACKEND. PortvxGetBackend names the backend taken. The virtual
 *             bench: cards simulated in a shared-memory segment chosen by PORTVX_BENCH (default
 *             "default"), created from the built-in lab preset on first use (see
 *             portvx-bench). The hardware: the cards portvxd serves, with the same calls and the
 *             same sharing; its daemon going away ends pending waits
 *             (PORTVX_ERROR_NO_DRIVER) and the process attaches to the next one by itself.
 *             `portvx-bench status` says which backend is taken and why.
 *
 *  Memory     The library allocates nothing that the caller frees; out pointers may be null
 *             where a function says so.
 */
#ifndef PORTVX_H
#define PORTVX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PORTVX_API __attribute__((visibility("default")))

/* Last-error codes. 1 and 995 keep the values that the tools test for.
 *   PENDING        the card already has a pending request
 *   ABORTED        the wait was cancelled by AbortRequest
 *   BAD_CARD       card number outside 0 .. GetNumCards() - 1
 *   BAD_OFFSET     access not inside the card's register window
 *   NO_BENCH       no usable bench: bad name or refused segment, or removed under a wait
 *   NOT_SUPPORTED  the card has no such function
 *   BAD_ARGUMENT   e.g. a null buffer or a group count of 0
 *   BAD_PORT       InPortB: no card decodes that port
 *   NO_DRIVER      the kernel driver is absent
 *   OWNER_DIED     a waiter's process died; AbortRequest released its request
 * Real cards (the hardware backend) add three codes where the user must act differently:
 *   NO_IOMMU       the card has no IOMMU group: enable VT-d / AMD-Vi and intel_iommu=on
 *   ACCESS_DENIED  not allowed to reach the card or the portvxd service (group portvx)
 *   DEVICE_BUSY    the card is held by another driver or a virtual machine
 * And one for a fault of the library itself:
 *   INTERNAL       the call failed inside the library (out of memory, say): see Errors above
 * And one for the environment:
 *   BAD_BACKEND    PORTVX_BACKEND names no backend (auto, bench and hardware are)
 * And one for a bench shared by several programs:
 *   LOCK_HELD      another process holds the lock of the bench or of the card and is stopped
 *                  (Ctrl-Z, a debugger) or hung: the call gave up after at most 100 ms
 *                  (a hung holder: a second); stderr names the process once
 * PortvxErrorName and PortvxErrorText name and explain each code. */
#define PORTVX_ERROR_SUCCESS 0u
#define PORTVX_ERROR_PENDING 1u
#define PORTVX_ERROR_ABORTED 995u
#define PORTVX_ERROR_BAD_CARD 0x20000001u
#define PORTVX_ERROR_BAD_OFFSET 0x20000002u
#define PORTVX_ERROR_NO_BENCH 0x20000003u
#define PORTVX_ERROR_NOT_SUPPORTED 0x20000004u
#define PORTVX_ERROR_BAD_ARGUMENT 0x20000005u
#define PORTVX_ERROR_BAD_PORT 0x20000006u
#define PORTVX_ERROR_NO_DRIVER 0x20000007u
#define PORTVX_ERROR_OWNER_DIED 0x20000008u
#define PORTVX_ERROR_NO_IOMMU 0x20000009u
#define PORTVX_ERROR_ACCESS_DENIED 0x2000000Au
#define PORTVX_ERROR_DEVICE_BUSY 0x2000000Bu
#define PORTVX_ERROR_INTERNAL 0x2000000Cu
#define PORTVX_ERROR_BAD_BACKEND 0x2000000Du
#define PORTVX_ERROR_LOCK_HELD 0x2000000Eu

/* The thread's last-error code, set by every call below. */
PORTVX_API uint32_t PortvxGetLastError(void);

/* The name of a last-error code as this header spells it, e.g. "PORTVX_ERROR_BAD_OFFSET" for
 * 0x20000002; "PORTVX_ERROR_UNKNOWN" for a code that is none of them. Never null; the text is
 * the library's, lives as long as the process and is not freed. Leaves the last error as it is.
 * Since version PORTVX_1.1. */
PORTVX_API const char* PortvxErrorName(uint32_t code);

/* One English sentence saying what a last-error code means, e.g. "The access does not lie
 * inside the card's register window."; for an unknown code a sentence saying so. As
 * PortvxErrorName: never null, not freed, the last error left as it is. Since PORTVX_1.1. */
PORTVX_API const char* PortvxErrorText(uint32_t code);

/* Makes the driver of this process use the user's bench of that name from now on, whatever
 * PORTVX_BACKEND and PORTVX_BENCH say: the way of test programs to a private bench (the bench
 * library's Bench::attachDriver calls it). The bench must exist. Nonzero when it was opened;
 * else 0 with PORTVX_ERROR_NO_BENCH and the driver as it was. Call it while no other thread of
 * the process is inside a driver call. */
PORTVX_API int32_t PortvxUseBench(const char* name);

/* Number of cards, 0 up (the bench holds at most 16); 0 when there are none or no kernel
 * driver. */
PORTVX_API int32_t GetNumCards(void);

/* Identity of a card. Nonzero on success. Every out pointer may be null.
 * deviceId: the card's PCI device ID, 0 to 0xFFFF. base: the I/O port address of the card's
 * register window (what InPortB takes).
 * nameSize: in, the bytes of the name buffer; out, the name's length plus its terminating zero.
 * A name that does not fit is cut to nameSize - 1 characters and zero-terminated; nothing is
 * written past the buffer. On failure nothing is written. */
PORTVX_API int32_t QueryCardInfo(int32_t card, uint32_t* deviceId, uint32_t* base,
                                 uint32_t* nameSize, char* name);

/* Absolute port read: port is an I/O port address (a card's base plus an offset). The low byte
 * is the port's value, the high byte 0; 0xFF when no card decodes the port
 * (PORTVX_ERROR_BAD_PORT). Port 0x61 and every other port read 0xAA55 when the kernel driver is
 * absent. */
PORTVX_API uint16_t InPortB(uint32_t port);

/* Register reads at an offset in bytes from the card's base: the 8-bit value in a 16-bit result
 * (0 to 0xFF), 16 bit, 32 bit. Multi-byte accesses are little-endian. A failed read returns all
 * ones for its width (0xFF, 0xFFFF, 0xFFFFFFFF). */
PORTVX_API uint16_t RelInPortB(int32_t card, uint32_t offset);
PORTVX_API uint16_t RelInPort(int32_t card, uint32_t offset);
PORTVX_API uint32_t RelInPortL(int32_t card, uint32_t offset);

/* Register writes at an offset in bytes from the card's base; nonzero when the write reached
 * the card. Only the low 8 (16) bits of value are written by the byte (word) form. */
PORTVX_API int32_t RelOutPortB(int32_t card, uint32_t offset, uint32_t value);
PORTVX_API int32_t RelOutPort(int32_t card, uint32_t offset, uint32_t value);
PORTVX_API int32_t RelOutPortL(int32_t card, uint32_t offset, uint32_t value);

/* Blocks until the card's next interrupt (nonzero) or until the wait ends without one (0; the
 * last-error code says why: PORTVX_ERROR_ABORTED, PORTVX_ERROR_PENDING, or another code).
 * There is no timeout: a caller that wants one aborts the wait from another thread. */
PORTVX_API int32_t WaitForIRQ(int32_t card);

/* As WaitForIRQ, for a change-of-state card. groupCount: 1 up to the card's change-of-state
 * groups. On nonzero the buffer holds 3 bytes a group (Port A, B, C of group 0 first) for the
 * first groupCount groups; exactly 3 * groupCount bytes are written, never more. A null buffer,
 * a groupCount of 0 or above the card's change-of-state groups fails at once with
 * PORTVX_ERROR_BAD_ARGUMENT; a card without change-of-state with PORTVX_ERROR_NOT_SUPPORTED. */
PORTVX_API int32_t COSWaitForIRQ(int32_t card, uint32_t groupCount, uint8_t* buffer);

/* Cancels the card's pending request. Nonzero: one was cancelled (the wait returns 0 with
 * PORTVX_ERROR_ABORTED). 0: none was pending (last error 0; also when the wait already has its
 * interrupt, which it then returns), or the holder's process had died and its request was
 * released (PORTVX_ERROR_OWNER_DIED). An abort is not remembered for a later wait: a caller
 * stopping a wait loop repeats it until the loop has ended. */
PORTVX_API int32_t AbortRequest(int32_t card);

/* Watchdog cards. Results of the int32_t forms: nonzero on success. On another card every call
 * fails with PORTVX_ERROR_NOT_SUPPORTED; a failed double form returns 0.0 (read the last error:
 * 0.0 is also a temperature).
 * WDGInit sets the timeout to 1000 ms and the reset duration to 1 ms and leaves the timer
 * stopped; WDGStart runs it; WDGPet starts its timeout anew while it runs (a timed-out or
 * stopped timer stays so); WDGStop stops it. A timer that runs out raises the card's watchdog
 * interrupt. Whether it runs is bit 0 (PORTVX_WATCHDOG_RUNNING) of the byte at offset
 * PORTVX_WATCHDOG_STATUS (portvx/registers.h). The bench's watchdog time follows its time
 * scale (portvx-bench time-scale). */
PORTVX_API int32_t WDGInit(int32_t card);
PORTVX_API int32_t WDGStart(int32_t card);
PORTVX_API int32_t WDGStop(int32_t card);
PORTVX_API int32_t WDGPet(int32_t card);
/* The watchdog's timeout. timeoutMs: milliseconds, above 0 and at most 1e9. clock: the card's
 * clock constant in MHz, above 0 and at most 1e9 (2.08333 for the watchdog cards the tools
 * know). The card counts in steps of 1 / clock ms, from 1 to 65535 steps: the timeout set is
 * timeoutMs rounded to a whole step and held inside that range. Returns the timeout actually
 * set, in ms; 0.0 with PORTVX_ERROR_BAD_ARGUMENT for an argument out of range (not a number,
 * infinite, 0 or below, above 1e9) or a result above 1e9 ms, the setting then unchanged. */
PORTVX_API double WDGSetTimeout(int32_t card, double timeoutMs, double clock);
/* The length of the reset pulse the watchdog gives when it runs out. duration: milliseconds,
 * above 0 and at most 1e9; clock: as for WDGSetTimeout, in MHz. The card counts it in steps of
 * 1 / clock ms, from 1 to 255 steps. Returns the duration actually set, in ms; 0.0 with
 * PORTVX_ERROR_BAD_ARGUMENT as WDGSetTimeout. */
PORTVX_API double WDGSetResetDuration(int32_t card, double duration, double clock);
/* The card's temperature in degrees Celsius (°C), any finite value; on the bench 25.0 until
 * `portvx-bench watchdog --temp` sets another. */
PORTVX_API double WDGReadTemp(int32_t card);
/* The card's status byte, 0x00 to 0xFF, in a 32-bit result; 0xFFFFFFFF on failure. Its bits are
 * the card's own and none has a name here: on the bench the byte reads 0x00 until
 * `portvx-bench watchdog --status` sets another. (Whether the timer runs is not in this byte:
 * see PORTVX_WATCHDOG_RUNNING above.) */
PORTVX_API uint32_t WDGReadStatus(int32_t card);
/* Returns at once and leaves a pending request that handles the card's next watchdog timeout.
 * action, 0 to 5: 1 disables the watchdog timer (before the timeout it stops; after it the reset
 * pulse is held back), plus 2 for a soft restart or 4 for a mostly soft one (never both: 6 and
 * 7 fail with PORTVX_ERROR_BAD_ARGUMENT); 0 for none. Nonzero when the request was accepted.
 * AbortRequest cancels it. */
PORTVX_API int32_t WDGHandleIRQ(int32_t card, uint32_t action);

/* Nonzero: the computer reboots. The virtual bench never reboots anything: it records the
 * request and returns nonzero, or 0 when the bench is set to make reboots fail
 * (PORTVX_ERROR_NOT_SUPPORTED). */
PORTVX_API int32_t EmergencyReboot(void);

/* ---- Since version PORTVX_1.1 ---------------------------------------------------------------- */

/* The backend this process's driver works on, chosen as by any call (this call attaches):
 * PORTVX_BACKEND_BENCH, PORTVX_BACKEND_HARDWARE, or PORTVX_BACKEND_NONE when there is none (the
 * last error then says why, as any call's would: PORTVX_ERROR_NO_DRIVER, NO_BENCH, BAD_BACKEND,
 * ...). why: size bytes for the reason in plain words, zero-terminated and cut to size - 1
 * characters; may be null. On the bench the reason starts with "bench NAME: ", NAME the bench's
 * name. */
#define PORTVX_BACKEND_NONE 0
#define PORTVX_BACKEND_BENCH 1
#define PORTVX_BACKEND_HARDWARE 2
PORTVX_API int32_t PortvxGetBackend(char* why, uint32_t size);

/* The card's 8255 groups as its description says (the built-in models and those the service's
 * configuration adds): their number, 0 for a card without any, with group g at
 * *firstOffset + 4 * g (*firstOffset 0 when there are none; firstOffset may be null); -1 with
 * the last error for a bad card. Opens no card. */
PORTVX_API int32_t PortvxCardGroups(int32_t card, uint32_t* firstOffset);

/* Whether the card's interrupts can be waited for: 1, or 0 where they cannot (a real card whose
 * description does not say how its interrupt is cleared); -1 with the last error for a bad card.
 * *cosGroups (may be null): the groups a change-of-state interrupt reports, 0 for none. */
PORTVX_API int32_t PortvxCardInterrupts(int32_t card, uint32_t* cosGroups);

/* A line monitor: the edges of chosen lines of one 8255 group, as they happen.
 * Lines are numbered 0 to 23: Port A's bits 0-7 are lines 0-7, Port B's 8-15, Port C's 16-23;
 * lineMask has bit n set for line n. A monitor is served, in this order of preference, by
 *   PORTVX_MONITOR_LINE_HISTORY    the driver's record of every change of the group's levels
 *                                  (the bench): no edge is missed while the record holds it;
 *   PORTVX_MONITOR_CHANGE_OF_STATE the card's change-of-state interrupt (a card whose interrupts
 *                                  report the group): the levels each interrupt captured. It
 *                                  holds the card's pending request while it is open, so other
 *                                  waits on the card fail with PORTVX_ERROR_PENDING;
 *   PORTVX_MONITOR_POLLING         the group's ports read every periodUs microseconds: a change
 *                                  that is undone within one period is not seen. */
#define PORTVX_MONITOR_LINE_HISTORY 1
#define PORTVX_MONITOR_CHANGE_OF_STATE 2
#define PORTVX_MONITOR_POLLING 3

typedef struct PortvxMonitor PortvxMonitor;

typedef struct PortvxEdge {
    uint64_t timeNs;   /* nanoseconds since the monitor was opened (the bench's clock there) */
    uint64_t sequence; /* 0, 1, 2, ... for the monitor's edges: a gap is an edge lost */
    uint32_t line;     /* 0 to 23, as lineMask */
    uint32_t rising;   /* 1: the line went from 0 to 1; 0: from 1 to 0 */
} PortvxEdge;

/* Opens a monitor of the lines of lineMask (not 0, below 1 << 24) of the card's group. periodUs:
 * the polling period, 100 to 1000000 (0: 1000), also how often the line history is looked at.
 * preferPolling nonzero: polling even where another source serves. Null with the last error
 * when refused: PORTVX_ERROR_BAD_CARD, BAD_ARGUMENT (a group the card does not have, a bad
 * mask or period), PENDING (a change-of-state monitor while the card has a request), ... */
PORTVX_API PortvxMonitor* PortvxMonitorOpen(int32_t card, uint32_t group, uint32_t lineMask,
                                            uint32_t periodUs, int32_t preferPolling);

/* The monitor's source (PORTVX_MONITOR_...) and the levels its lines had when it was opened
 * (*levels, bit n for line n; may be null). */
PORTVX_API int32_t PortvxMonitorSource(const PortvxMonitor* monitor, uint32_t* levels);

/* Takes up to capacity edges, oldest first, waiting up to timeoutMs milliseconds (-1: without
 * end) for the first: the number taken, 0 when none came in time or PortvxMonitorWake ended the
 * wait, -1 with the last error when the monitor's source failed (the card went away, say).
 * *lost (may be null): edges lost since the last read, added up, never hidden: edges of the
 * watched lines whose changes the line history had dropped before they were read (counted
 * exactly, per line), edges that did not fit the monitor's store of 65536 unread edges. */
PORTVX_API int32_t PortvxMonitorRead(PortvxMonitor* monitor, PortvxEdge* edges, uint32_t capacity,
                                     int32_t timeoutMs, uint64_t* lost);

/* Ends the current or next PortvxMonitorRead at once (it returns 0); from any thread. */
PORTVX_API int32_t PortvxMonitorWake(PortvxMonitor* monitor);

/* Stops the monitor and frees it; no read may be running. A null monitor is ignored. */
PORTVX_API void PortvxMonitorClose(PortvxMonitor* monitor);

/* Makes this process's driver leave its backend, the way of a test whose private bench ends:
 * from now on every call fails with PORTVX_ERROR_NO_BENCH (GetNumCards returns 0,
 * PortvxGetBackend says the program detached it) until PortvxUseBench attaches a bench again,
 * so that a later test cannot read the cards of a bench that is gone. Returns 1 when a backend
 * was attached, 0 when none was; the last error is 0. Call it while no other thread of the
 * process is inside a driver call. */
PORTVX_API int32_t PortvxDetachBench(void);

#ifdef __cplusplus
}
#endif

#endif /* PORTVX_H */
