// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every program's start: --help and --version, the refusal without a display, its identity.
#include "common/ProgramStart.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ButtonStyle.h"
#include "portvx.h"

#ifndef PORTVX_VERSION
#define PORTVX_VERSION "unknown"
#endif

namespace common {

namespace {

// Platforms that draw without a window system.
bool platformNeedsNoDisplay(const char* platform) {
    for (const char* own : {"offscreen", "minimal", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"}) {
        if (std::strncmp(platform, own, std::strlen(own)) == 0)
            return true;
    }
    return false;
}

bool displayReachable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && platformNeedsNoDisplay(platform))
        return true;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return true;
    }
    return false;
}

void printHelp(const ProgramIdentity& identity) {
    std::printf(
        "Usage: %s [--help] [--version]%s%s\n"
        "%s\n"
        "\n"
        "  --help     show this text and exit\n"
        "  --version  show the version and exit\n"
        "\n"
        "The cards are those of the virtual bench named by PORTVX_BENCH (default \"default\"),\n"
        "or the real cards with PORTVX_BACKEND=hardware. `portvx-bench status` shows the bench.\n"
        "Qt's own options (-platform, -style, ...) are taken as well.\n",
        identity.command, *identity.arguments ? " " : "", identity.arguments, identity.summary);
}

}  // namespace

std::optional<int> answerBeforeApplication(int argc, char** argv, const ProgramIdentity& identity) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp(identity);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", identity.command, PORTVX_VERSION);
            return 0;
        }
    }
    if (!displayReachable()) {
        std::fprintf(stderr, "no display: set DISPLAY, or run under xvfb-run; see README\n");
        return 2;
    }
    return std::nullopt;
}

QString displayNameOnBackend(const char* displayName) {
    char why[512] = {};
    const QString name = QString::fromUtf8(displayName);
    if (PortvxGetBackend(why, sizeof why) != PORTVX_BACKEND_BENCH)
        return name;
    // On the bench the reason reads "bench NAME: ...".
    const QString reason = QString::fromUtf8(why);
    const qsizetype end = reason.indexOf(": ");
    const QString bench = reason.startsWith("bench ") && end > 6 ? reason.mid(6, end - 6) : "";
    return name + " (virtual bench " + bench + ")";
}

void applyIdentity(const ProgramIdentity& identity) {
    // The window system shows the display name after every window's caption ("PORTVX Sample —
    // RegProbe (virtual bench lab)"): on the bench each window says so, the captions stay.
    QApplication::setApplicationDisplayName(displayNameOnBackend(identity.displayName));
    const QString name = QString::fromUtf8(identity.command);
    QApplication::setWindowIcon(QIcon::fromTheme(name, QIcon(":/program-icons/" + name + ".png")));
    applyCheckedButtonStyle();
}

}  // namespace common
