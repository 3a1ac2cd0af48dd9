// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Every program's start: --help and --version, the refusal without a display, its identity.
#include "common/ProgramStart.h"

#include <QApplication>
#include <QIcon>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ButtonStyle.h"
#include "common/Keyboard.h"
#include "common/WindowSetup.h"
#include "portvx.h"

#ifndef PORTVX_VERSION
#define PORTVX_VERSION "unknown"
#endif

namespace common {

namespace {

// Platforms that draw without a window system.
bool platformNeedsNoDisplay(const char* platform) {
    for (const char* own : {"offscreen", "minimal", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"}) {
        // Compares the beginning only, because Qt lets plugin arguments follow the name:
        // "vnc:size=800x600" matches "vnc".
        if (std::strncmp(platform, own, std::strlen(own)) == 0)
            return true;
    }
    return false;
}

// Whether something accepts connections on a Unix socket at `path` (a leading '@' names a socket
// in the abstract namespace, as the X server also listens on).
bool unixSocketAccepts(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return accepted;
}

bool tcpAccepts(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool accepted = false;
    for (const addrinfo* at = found; at && !accepted; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        accepted = ::connect(fd, at->ai_addr, at->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return accepted;
}

// An X display as DISPLAY names it ([host]:number[.screen]): its server answers.
bool xDisplayReachable() {
    const char* value = std::getenv("DISPLAY");
    if (!value || !*value)
        return false;
    const std::string display = value;
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = display.substr(0, colon);
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (host.empty() || host == "unix") {
        const std::string socket = "/tmp/.X11-unix/X" + number;
        return unixSocketAccepts(socket) || unixSocketAccepts("@" + socket);
    }
    if (host.front() == '/')  // a socket path, as some launchers give
        return unixSocketAccepts(host);
    return tcpAccepts(host, 6000 + std::stoi(number));
}

// The Wayland compositor WAYLAND_DISPLAY names (a socket in XDG_RUNTIME_DIR, or a path).
bool waylandReachable() {
    const char* value = std::getenv("WAYLAND_DISPLAY");
    if (!value || !*value)
        return false;
    if (value[0] == '/')
        return unixSocketAccepts(value);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && unixSocketAccepts(std::string(runtime) + "/" + value);
}

// Whether the platform Qt will take can reach its display: Qt aborts the program when not.
// `platform` is the -platform option's value, else QT_QPA_PLATFORM, else empty; a list
// ("wayland;xcb") is tried in order, as Qt does.
bool displayReachable(std::string platform) {
    if (platform.empty())
        return xDisplayReachable() || waylandReachable();
    size_t start = 0;
    while (start <= platform.size()) {
        const size_t end = std::min(platform.find(';', start), platform.size());
        const std::string name = platform.substr(start, end - start);
        if (platformNeedsNoDisplay(name.c_str()))
            return true;
        if (name.rfind("xcb", 0) == 0 && xDisplayReachable())
            return true;
        if (name.rfind("wayland", 0) == 0 && waylandReachable())
            return true;
        start = end + 1;
    }
    return false;
}

// Qt's own options, which QApplication takes out of the arguments, and whether each takes a
// value.
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"reverse", false},
    {"session", true},         {"style", true},
    {"stylesheet", true},      {"widgetcount", false},
    {"display", true},         {"geometry", true},
    {"title", true},           {"name", true},
    {"visual", true},          {"ncols", true},
    {"cmap", false},           {"nograb", false},
    {"dograb", false},         {"sync", false},
    {"qmljsdebugger", true},   {"nocrashhandler", false},
};

const QtOption* qtOption(const std::string& name) {
    for (const QtOption& option : kQtOptions) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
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
    const char* env = std::getenv("QT_QPA_PLATFORM");
    std::string platform = env ? env : "";
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printHelp(identity);
            return 0;
        }
        if (argument == "--version") {
            std::printf("%s %s\n", identity.command, PORTVX_VERSION);
            return 0;
        }
        if (argument.size() > 1 && argument[0] == '-') {
            // Qt takes "-style fusion", "--style fusion" and "-style=fusion" alike.
            std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
            const size_t equals = name.find('=');
            const bool valueAttached = equals != std::string::npos;
            const std::string value = valueAttached ? name.substr(equals + 1) : "";
            name = name.substr(0, equals);
            const QtOption* option = qtOption(name);
            if (!option) {
                std::fprintf(stderr, "%s: unknown option %s; %s --help lists the options\n",
                             identity.command, argument.c_str(), identity.command);
                return 2;
            }
            if (option->takesValue && !valueAttached) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "%s: option %s needs a value\n", identity.command,
                                 argument.c_str());
                    return 2;
                }
                ++i;
            }
            if (name == "platform")
                platform = valueAttached ? value : argv[i];
            continue;
        }
        // A program's own arguments are its summary's; the others take none.
        if (!*identity.arguments || ++positional > 1) {
            std::fprintf(stderr, "%s: unexpected argument %s; %s --help lists the arguments\n",
                         identity.command, argument.c_str(), identity.command);
            return 2;
        }
    }
    if (!displayReachable(platform)) {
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
    installKeyboardHandling();
    installScreenFitting();
}

}  // namespace common
