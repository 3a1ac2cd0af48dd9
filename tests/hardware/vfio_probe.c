// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * vfio_probe BDF: the raw VFIO sequence on the emulated serial card bound to vfio-pci, run inside
 * the emulated machine. It checks, without any of our own driver code, the facts the hardware
 * backend is built on: the container and group interface with the emulated IOMMU, an I/O BAR
 * read and written with pread/pwrite (never mapped), INTx on an eventfd that masks itself, and
 * unmasking after the card's source is cleared (unmasking while it is still raised signals
 * again).
 *
 * The card: an 8-byte I/O BAR 0; +7 is a scratch register; bit 1 of +1 enables the
 * transmitter-empty interrupt, which is raised at once because the transmitter is empty; clearing
 * that bit and reading +2 clears it.
 *
 * Prints one line per step; the last line is "vfio_probe: ok" and the exit status 0 when every
 * step held.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/vfio.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The two waits cost differently: the 5000 ms one is an upper bound that ends as soon as the
// signal comes, while the 300 ms one is spent whole whenever the line stays quiet as expected. The
// four quiet checks of a passing run therefore take about 1.2 s.
enum {
    kScratch = 7,
    kInterruptEnable = 1,
    kInterruptId = 2,
    kTransmitterEmptyEnable = 0x02,
    kBarSize = 8,
    kInterruptWaitMs = 5000,
    kQuietWaitMs = 300,
};

/* Ends the probe; with_errno adds the reason of the system call that just failed. */
static void vfail(int with_errno, const char* format, va_list args) {
    // Saved first because the output calls below may change errno.
    int error = errno;
    fputs("vfio_probe: FAILED: ", stdout);
    vprintf(format, args);
    if (with_errno) {
        printf(" (%s)", strerror(error));
    }
    putchar('\n');
    // Callers have no error path: they go on to use the descriptor or value they just checked, so
    // this must not return. Exiting also closes every descriptor the probe holds.
    exit(1);
}

static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfail(0, format, args);
}

// Must directly follow the failed system call, since vfail reads errno only once it is entered.
static void fail_sys(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfail(1, format, args);
}

static void step(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("vfio_probe: ", stdout);
    vprintf(format, args);
    putchar('\n');
    fflush(stdout);
    va_end(args);
}

// Only a negative result fails, so an ioctl that returns a descriptor can go through the same
// check.
static void check_ioctl(int result, const char* what) {
    if (result < 0) {
        fail_sys("%s", what);
    }
}

/* The basename of /sys/bus/pci/devices/BDF/iommu_group: the group's number. */
static int iommu_group_of(const char* bdf) {
    char link[PATH_MAX];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/sys/bus/pci/devices/%s/iommu_group", bdf);
    // readlink adds no terminator; the byte held back here leaves room for the one written below.
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) {
        fail_sys("%s has no IOMMU group", bdf);
    }
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    // A target of "../../../kernel/iommu_groups/7" gives 7.
    return atoi(slash != NULL ? slash + 1 : target);
}

// The order is fixed by the kernel interface: a container accepts an IOMMU type only once a group
// is attached to it, and the group hands out a device descriptor only after that. The container
// and group descriptors are not returned; they stay open until the process exits.
static int open_device(const char* bdf) {
    int container = open("/dev/vfio/vfio", O_RDWR | O_CLOEXEC);
    if (container < 0) {
        fail_sys("open /dev/vfio/vfio");
    }
    if (ioctl(container, VFIO_GET_API_VERSION) != VFIO_API_VERSION) {
        fail("unknown VFIO API version");
    }
    // The answer is 1 for supported and 0 for not, so a test for a negative result would miss a
    // refusal.
    if (ioctl(container, VFIO_CHECK_EXTENSION, VFIO_TYPE1v2_IOMMU) != 1) {
        fail("no type 1 v2 IOMMU");
    }
    int group_number = iommu_group_of(bdf);
    char group_path[64];
    snprintf(group_path, sizeof group_path, "/dev/vfio/%d", group_number);
    int group = open(group_path, O_RDWR | O_CLOEXEC);
    if (group < 0) {
        fail_sys("open %s", group_path);
    }
    // A group can be held open only once at a time. errno is looked at only when the open failed;
    // an open that succeeds is itself the failure here.
    if (open(group_path, O_RDWR | O_CLOEXEC) >= 0 || errno != EBUSY) {
        fail("a second open of %s did not fail with EBUSY", group_path);
    }
    // argsz tells the kernel how much of the structure the caller has, so it must be set before
    // the ioctl.
    struct vfio_group_status status = {.argsz = sizeof status};
    check_ioctl(ioctl(group, VFIO_GROUP_GET_STATUS, &status), "VFIO_GROUP_GET_STATUS");
    // A group is viable only when none of its devices is still held by an ordinary host driver.
    if (!(status.flags & VFIO_GROUP_FLAGS_VIABLE)) {
        fail("group %d is not viable", group_number);
    }
    check_ioctl(ioctl(group, VFIO_GROUP_SET_CONTAINER, &container), "VFIO_GROUP_SET_CONTAINER");
    check_ioctl(ioctl(container, VFIO_SET_IOMMU, VFIO_TYPE1v2_IOMMU), "VFIO_SET_IOMMU");
    int device = ioctl(group, VFIO_GROUP_GET_DEVICE_FD, bdf);
    check_ioctl(device, "VFIO_GROUP_GET_DEVICE_FD");
    step("group %d opened, device fd %d", group_number, device);
    return device;
}

static uint64_t bar0_offset(int device) {
    struct vfio_region_info region = {.argsz = sizeof region, .index = VFIO_PCI_BAR0_REGION_INDEX};
    check_ioctl(ioctl(device, VFIO_DEVICE_GET_REGION_INFO, &region), "VFIO_DEVICE_GET_REGION_INFO");
    step("BAR 0: offset 0x%llx size %llu flags 0x%x", (unsigned long long)region.offset,
         (unsigned long long)region.size, region.flags);
    if (region.size != kBarSize) {
        fail("BAR 0 has %llu bytes, expected %d", (unsigned long long)region.size, kBarSize);
    }
    // Both bits are required, hence the comparison with the whole mask below; a test for non-zero
    // would accept a BAR that can only be read.
    uint32_t wanted = VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE;
    if ((region.flags & wanted) != wanted || (region.flags & VFIO_REGION_INFO_FLAG_MMAP)) {
        fail("BAR 0 flags 0x%x: expected read and write, no mmap", region.flags);
    }
    // The region index sits in the bits from 40 up: index 0 gives offset 0, index 2 would give
    // 0x20000000000. The cast comes before the shift because a 32-bit value cannot be shifted by
    // 40.
    if (region.offset != (uint64_t)VFIO_PCI_BAR0_REGION_INDEX << 40) {
        fail("BAR 0 at offset 0x%llx", (unsigned long long)region.offset);
    }
    return region.offset;
}

// The position is passed with each call, so accesses do not depend on a file position left by an
// earlier one. A count of 0 is a failure too.
static uint8_t read_register(int device, uint64_t bar, uint32_t offset) {
    uint8_t value = 0;
    if (pread(device, &value, 1, (off_t)(bar + offset)) != 1) {
        fail_sys("read of +%u", offset);
    }
    return value;
}

static void write_register(int device, uint64_t bar, uint32_t offset, uint8_t value) {
    if (pwrite(device, &value, 1, (off_t)(bar + offset)) != 1) {
        fail_sys("write of 0x%02x to +%u", value, offset);
    }
}

// Across the patterns every bit is seen both as 0 and as 1, and 0x55 and 0xAA give neighbouring
// bits opposite values. Each pattern is read back before the next is written.
static void check_registers(int device, uint64_t bar) {
    static const uint8_t patterns[] = {0x00, 0x55, 0xAA, 0xFF, 0x5A, 0xA5};
    for (size_t i = 0; i < sizeof patterns; ++i) {
        write_register(device, bar, kScratch, patterns[i]);
        uint8_t back = read_register(device, bar, kScratch);
        if (back != patterns[i]) {
            fail("scratch register read 0x%02x after 0x%02x was written", back, patterns[i]);
        }
    }
    uint8_t value = 0;
    // The BAR holds +0 to +7, so +8 is the first byte outside it. A return of 0, as at the end of
    // a file, would also fail the step.
    if (pread(device, &value, 1, (off_t)(bar + kBarSize)) >= 0 || errno != EINVAL) {
        fail("a read past the end of BAR 0 did not fail with EINVAL");
    }
    step("scratch register +7 reads back 6 patterns; a read past the BAR fails with EINVAL");
}

static int arm_interrupt(int device) {
    struct vfio_irq_info info = {.argsz = sizeof info, .index = VFIO_PCI_INTX_IRQ_INDEX};
    check_ioctl(ioctl(device, VFIO_DEVICE_GET_IRQ_INFO, &info), "VFIO_DEVICE_GET_IRQ_INFO");
    // The automasked flag matters most: check_interrupts counts on the line staying masked after
    // each signal until unmask_interrupt is called.
    uint32_t wanted = VFIO_IRQ_INFO_EVENTFD | VFIO_IRQ_INFO_MASKABLE | VFIO_IRQ_INFO_AUTOMASKED;
    if (info.count != 1 || (info.flags & wanted) != wanted) {
        fail("INTx: count %u flags 0x%x", info.count, info.flags);
    }
    // Starts at zero and does not block, so a read without a signal fails instead of hanging the
    // probe.
    int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0) {
        fail_sys("eventfd");
    }
    // The structure ends in a data array of no fixed length, so the buffer adds room for one
    // descriptor: 20 + 4 = 24 bytes, which argsz must cover.
    char buffer[sizeof(struct vfio_irq_set) + sizeof(int32_t)];
    struct vfio_irq_set* set = (struct vfio_irq_set*)buffer;
    *set = (struct vfio_irq_set){
        .argsz = sizeof buffer,
        .flags = VFIO_IRQ_SET_DATA_EVENTFD | VFIO_IRQ_SET_ACTION_TRIGGER,
        .index = VFIO_PCI_INTX_IRQ_INDEX,
        .start = 0,
        .count = 1,
    };
    int32_t fd = event;
    memcpy(set->data, &fd, sizeof fd);
    check_ioctl(ioctl(device, VFIO_DEVICE_SET_IRQS, set), "VFIO_DEVICE_SET_IRQS trigger");
    step("INTx armed on eventfd %d (flags 0x%x)", event, info.flags);
    return event;
}

// Carries no data, so the bare structure is enough. It does not touch the card: a source that is
// still raised signals again at once.
static void unmask_interrupt(int device) {
    struct vfio_irq_set set = {
        .argsz = sizeof set,
        .flags = VFIO_IRQ_SET_DATA_NONE | VFIO_IRQ_SET_ACTION_UNMASK,
        .index = VFIO_PCI_INTX_IRQ_INDEX,
        .start = 0,
        .count = 1,
    };
    check_ioctl(ioctl(device, VFIO_DEVICE_SET_IRQS, &set), "VFIO_DEVICE_SET_IRQS unmask");
}

/* True when the eventfd signalled within timeout_ms; its count is taken. */
static int interrupt_came(int event, int timeout_ms) {
    struct pollfd waiter = {.fd = event, .events = POLLIN};
    int ready = poll(&waiter, 1, timeout_ms);
    if (ready < 0) {
        fail_sys("poll");
    }
    if (ready == 0) {
        return 0;
    }
    uint64_t count = 0;
    // The read resets the count to zero, so the next wait sees only later signals. Several signals
    // since the last read count as one.
    if (read(event, &count, sizeof count) != (ssize_t)sizeof count) {
        fail_sys("read of the eventfd");
    }
    return 1;
}

static void expect_interrupt(int event, const char* when) {
    if (!interrupt_came(event, kInterruptWaitMs)) {
        fail("no interrupt %s", when);
    }
    step("interrupt %s", when);
}

static void expect_quiet(int event, const char* when) {
    if (interrupt_came(event, kQuietWaitMs)) {
        fail("an interrupt %s", when);
    }
    step("no interrupt %s", when);
}

// The value read is dropped; the read is made for its effect on the card. The line's mask is
// separate and stays as it was.
static void clear_source(int device, uint64_t bar) {
    write_register(device, bar, kInterruptEnable, 0x00);
    read_register(device, bar, kInterruptId);
}

static void check_interrupts(int device, uint64_t bar) {
    // Done before arming, so that a state left by an earlier user of the card cannot signal in the
    // first quiet check.
    clear_source(device, bar);
    int event = arm_interrupt(device);
    expect_quiet(event, "while the source is off");

    write_register(device, bar, kInterruptEnable, kTransmitterEmptyEnable);
    expect_interrupt(event, "after bit 1 of +1 was set");
    // The source is still raised and the eventfd was just emptied, so silence here can only come
    // from the mask.
    expect_quiet(event, "while the line is masked");

    unmask_interrupt(device);
    expect_interrupt(event, "after unmasking with the source still raised");

    // The source must be cleared before the unmask; the other way round would signal again, as the
    // step above shows.
    clear_source(device, bar);
    unmask_interrupt(device);
    expect_quiet(event, "after the source was cleared and the line unmasked");

    // A second round shows that the line still delivers after a full cycle of signal, clear and
    // unmask.
    write_register(device, bar, kInterruptEnable, kTransmitterEmptyEnable);
    expect_interrupt(event, "raised a second time");
    clear_source(device, bar);
    unmask_interrupt(device);
    expect_quiet(event, "after the second clear");
    close(event);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vfio_probe DDDD:BB:DD.F\n");
        return 2;
    }
    // Must come before the first output. Lines then appear one by one even when stdout is a pipe.
    setvbuf(stdout, NULL, _IOLBF, 0);
    int device = open_device(argv[1]);
    uint64_t bar = bar0_offset(device);
    check_registers(device, bar);
    check_interrupts(device, bar);
    close(device);
    step("ok");
    return 0;
}
