// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// What every program does before and right after it makes its application object: answers
// --help and --version, and refuses to start without a display, both without touching the window
// system; then gives the application its display name and window icon.
#pragma once

#include <QApplication>

#include <QString>

#include <optional>

namespace common {

struct ProgramIdentity {
    const char* command;         // the executable's name, also the name of its icon
    const char* displayName;     // what the window system shows after each window's caption
    const char* summary;         // one line for --help
    const char* arguments = "";  // the program's own arguments for --help, if any
};

// The exit code when the program ends before its application object: 0 after --help or
// --version; 2, after one line on standard error, for an option neither the program's nor Qt's
// (-platform, -style, ...), an argument the program takes none of, or a display the platform
// cannot reach (none named, or no server answering where DISPLAY or WAYLAND_DISPLAY points),
// where Qt itself would abort. Nothing when the program goes on.
std::optional<int> answerBeforeApplication(int argc, char** argv, const ProgramIdentity& identity);

// The application's display name and window icon (the installed icon theme's, else the copy
// built into the program); the application name, which captions message boxes, stays the
// program's own. A button that is down (a direction or an output chosen) is drawn in the
// selection colour, plainly apart from one that is up; the keyboard handling and the fitting of
// every window into the screen are installed (installKeyboardHandling, installScreenFitting).
// Call once the application object exists.
void applyIdentity(const ProgramIdentity& identity);

// The display name the window system shows after each caption: on the virtual bench with
// "(virtual bench NAME)" after it, so that no one mistakes the bench for real cards. Asks the
// driver for its backend (which attaches it, as the program's first call would).
QString displayNameOnBackend(const char* displayName);

// main() of a program with one main window: the answers before the application object, then the
// application with the program's identity and `title` as its application name (the caption of
// its message boxes), and the window shown until it closes.
template <class MainWindow>
int runMainWindow(int argc, char** argv, const ProgramIdentity& identity, const char* title) {
    if (const auto exitCode = answerBeforeApplication(argc, argv, identity))
        return *exitCode;
    QApplication app(argc, argv);
    applyIdentity(identity);
    QApplication::setApplicationName(title);
    MainWindow window;
    window.show();
    return QApplication::exec();
}

}  // namespace common
