// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * window_waiter TITLE PROGRAM [ARGS...]: starts PROGRAM and prints, once a top-level window titled
 * TITLE is mapped on the X display, the milliseconds since the start and, half a second later, the
 * program's resident memory in KiB ("<ms> <kib>"). Then it ends the program. Exit 1 when no such
 * window appears within 20 seconds or the program ends first.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int has_title(Display* display, Window window, const char* title) {
    char* name = NULL;
    int match = 0;
    if (XFetchName(display, window, &name) && name) {
        match = strcmp(name, title) == 0;
        XFree(name);
    }
    return match;
}

static long resident_kib(pid_t pid) {
    char path[64], line[256];
    long kib = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    while (fgets(line, sizeof line, file))
        if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    fclose(file);
    return kib;
}

/* Waits for the next X event up to the deadline; 0 when the time ran out. */
static int next_event(Display* display, XEvent* event, double deadline) {
    while (!XPending(display)) {
        double left = deadline - now_ms();
        if (left <= 0) return 0;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(display), &fds);
        struct timeval tv = {(long)(left / 1e3), (long)((left - (long)(left / 1e3) * 1e3) * 1e3)};
        select(ConnectionNumber(display) + 1, &fds, NULL, NULL, &tv);
    }
    XNextEvent(display, event);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s TITLE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_waiter: no X display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double shown = -1;
    double deadline = start + 20000;
    XEvent event;
    while (shown < 0 && next_event(display, &event, deadline)) {
        if (event.type == MapNotify && has_title(display, event.xmap.window, argv[1]))
            shown = now_ms();
        if (waitpid(pid, NULL, WNOHANG) == pid) break;
    }
    int found = shown >= 0;
    long kib = -1;
    if (found) {
        usleep(500000);
        kib = resident_kib(pid);
        printf("%.1f %ld\n", shown - start, kib);
    }
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    XCloseDisplay(display);
    return found ? 0 : 1;
}
