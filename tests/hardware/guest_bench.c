// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * guest_bench: the cost of a register read through the C API on a served card, beside a raw
 * pread of the same register on the same VFIO device file, in one process on the emulated
 * machine (scripts/qemu-debian-test.sh). The library's own card descriptor is the raw side's: it
 * is found in /proc/self/fd once the first read opened it. Rounds of each alternate; the line
 * printed gives the medians per read and their ratio:
 *   guest_bench: register read: library N ns, raw pread M ns, ratio R (ROUNDS rounds of READS)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <linux/vfio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "portvx.h"

enum { kRounds = 17, kReads = 2000, kScratch = 7 };

static double now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e9 + (double)now.tv_nsec;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, by_value);
    return values[count / 2];
}

/* The VFIO device file the library opened for the card: the one vfio-device descriptor. */
static int library_card_fd(void) {
    DIR* folder = opendir("/proc/self/fd");
    struct dirent* entry;
    int found = -1;
    while (folder != NULL && (entry = readdir(folder)) != NULL) {
        char link[300], target[128] = {0};
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        if (readlink(link, target, sizeof target - 1) > 0 && strstr(target, "vfio-device")) {
            found = atoi(entry->d_name);
        }
    }
    if (folder != NULL) {
        closedir(folder);
    }
    return found;
}

int main(void) {
    if (GetNumCards() < 1 || (RelInPortB(0, kScratch), PortvxGetLastError() != 0)) {
        printf("guest_bench: FAILED: no card 0 to read (last error 0x%08x)\n",
               (unsigned)PortvxGetLastError());
        return 1;
    }
    int fd = library_card_fd();
    struct vfio_region_info bar = {.argsz = sizeof bar, .index = VFIO_PCI_BAR0_REGION_INDEX};
    if (fd < 0 || ioctl(fd, VFIO_DEVICE_GET_REGION_INFO, &bar) != 0) {
        printf("guest_bench: FAILED: the library's card descriptor or its BAR 0 not found\n");
        return 1;
    }
    double library[kRounds], raw[kRounds];
    volatile uint32_t sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        double start = now_ns();
        for (int i = 0; i < kReads; ++i) {
            sink += RelInPortB(0, kScratch);
        }
        library[round] = (now_ns() - start) / kReads;
        start = now_ns();
        for (int i = 0; i < kReads; ++i) {
            uint8_t value = 0;
            if (pread(fd, &value, 1, (off_t)(bar.offset + kScratch)) != 1) {
                printf("guest_bench: FAILED: raw pread\n");
                return 1;
            }
            sink += value;
        }
        raw[round] = (now_ns() - start) / kReads;
    }
    (void)sink;
    double lib = median(library, kRounds), bare = median(raw, kRounds);
    printf("guest_bench: register read: library %.0f ns, raw pread %.0f ns, ratio %.2f (%d rounds of "
           "%d)\n",
           lib, bare, lib / bare, kRounds, kReads);
    return 0;
}
