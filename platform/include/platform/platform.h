// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces of the desktop that the tools lean on, in Qt terms: control tags, posted window
// messages, blocking calls into the GUI thread, message boxes, thread priority, the system
// message font and sleeping. No program logic lives here.
#pragma once

#include <QEvent>
#include <QFont>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

class QWidget;

namespace platform {

// ---- tags -------------------------------------------------------------------------------------

int tag(const QObject* object);
void setTag(QObject* object, int value);

// ---- posted window messages -----------------------------------------------------------------

using WParam = uintptr_t;
using LParam = intptr_t;

// A message delivered to a window's event(): `message`, `wParam`, `lParam` as posted; the
// handler sets `result`.
class WindowMessage : public QEvent {
  public:
    static QEvent::Type eventType();
    WindowMessage(uint32_t message, WParam wParam, LParam lParam);
    uint32_t message;
    WParam wParam;
    LParam lParam;
    intptr_t result = 0;
};

// A window that can receive posted messages. Its handle stays valid for posting from any thread;
// once the window is gone, posting to the handle does nothing and returns false, as posting to a
// destroyed window does.
using WindowHandle = uint64_t;

class MessageTarget {
  public:
    explicit MessageTarget(QObject* window);
    virtual ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;
    WindowHandle handle() const { return handle_; }

  private:
    WindowHandle handle_;
};

// Thread-safe; never waits for the GUI thread. False when the window no longer exists.
bool postMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

// ---- synchronous calls into the GUI thread -------------------------------------------------

// Runs `call` on the GUI thread and returns once it has run. On the GUI thread it runs at once.
// A worker blocked here is served by the event loop, or by waitForThread below.
void runOnGuiThread(const std::function<void()>& call);

// Runs the calls that workers are waiting on in runOnGuiThread. GUI thread only.
void processPendingCalls();

// Joins a worker from the GUI thread while serving its runOnGuiThread calls, so that a worker
// in the middle of a report can finish it instead of deadlocking with the join.
void waitForThread(std::thread& worker);

// ---- message boxes -------------------------------------------------------------------------

enum class Buttons { Ok, OkCancel, YesNo };
enum class Icon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    QWidget* parent = nullptr;
    QString text;
    QString caption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
};

using MessageBoxHandler = std::function<Answer(const MessageBoxRequest&)>;

// Shows a modal message box (or hands it to the installed handler) and returns the answer.
Answer messageBox(const MessageBoxRequest& request);
// Replaces the real box, for tests; an empty handler restores it. Returns the previous handler.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// ---- threads and time -----------------------------------------------------------------------

// Lowers the calling thread to the lowest normal priority.
void setCurrentThreadPriorityLowest();
void sleepMs(int milliseconds);

// ---- fonts ----------------------------------------------------------------------------------

struct MessageFont {
    QString faceName;  // at most 32 characters
    int height = 0;    // signed height in pixels; negative: the character height
};
// The system's message font; the desktop's general font stands in for it. Empty when the
// system gives none.
std::optional<MessageFont> systemMessageFont();

// The thread's last-error code, as the driver set it.
uint32_t lastError();

}  // namespace platform
