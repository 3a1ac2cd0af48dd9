// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop pieces in Qt terms: tags, posted messages, GUI-thread calls, boxes, fonts, sleeping.
#include "platform/platform.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "portvx.h"

// Qt's event queue is not built with the thread sanitizer: tell it that an event posted by one
// thread is handed over to the thread that receives it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
// The release marks the event's address just before posting and the acquire in event() names the
// same address, so what the poster wrote counts as visible to the receiver.
#define PORTVX_HANDOVER_RELEASE(address) __tsan_release(address)
#define PORTVX_HANDOVER_ACQUIRE(address) __tsan_acquire(address)
#else
// Evaluating the argument keeps it used in ordinary builds, so the callers need no conditionals.
#define PORTVX_HANDOVER_RELEASE(address) ((void)(address))
#define PORTVX_HANDOVER_ACQUIRE(address) ((void)(address))
#endif

namespace platform {

// ---- tags -------------------------------------------------------------------------------------

int tag(const QObject* object) {
    // A missing property gives an invalid QVariant, whose toInt() is 0, so an untagged object
    // cannot be told from one tagged 0.
    return object->property("tag").toInt();
}
void setTag(QObject* object, int value) {
    object->setProperty("tag", value);
}

// ---- posted window messages -----------------------------------------------------------------

namespace {

// Messages and calls cross threads only through these queues, guarded by our own mutex, so that
// every hand-over is visible to the thread sanitizer.
struct PostedMessage {
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    LParam lParam;
};

// Lives on the stack of the blocked caller. The queue holds a bare pointer to it, which stays
// valid until done is set under the mutex.
struct PendingCall {
    const std::function<void()>* call;
    bool done = false;
};

// Lives on the GUI thread and empties two queues that other threads fill: messages, whose senders
// go on at once, and calls, whose senders sleep on callDone_. A wake event brings the GUI thread
// into deliverAll; waitWithCalls serves the calls where no event loop runs. mutex_ guards the
// queues, the window table and the flags, and is released while a handler or a call runs.
class Dispatcher : public QObject {
  public:
    // The timer is a child of the dispatcher, so moveToThread takes it along; a QTimer must be
    // started from the thread it lives in.
    Dispatcher() : gather_(this) {
        gather_.setSingleShot(true);
        gather_.setInterval(1);
        gather_.setTimerType(Qt::PreciseTimer);
        connect(&gather_, &QTimer::timeout, this, &Dispatcher::deliverMessages);
    }

    // The first use may come from a worker, hence the move to the application's thread. A
    // QCoreApplication must exist by then. The object is never deleted, so its mutex and queues
    // outlast static destruction.
    static Dispatcher& instance() {
        static Dispatcher* dispatcher = [] {
            auto* created = new Dispatcher;
            created->moveToThread(QCoreApplication::instance()->thread());
            return created;
        }();
        return *dispatcher;
    }

    // Handles count up from 1 and are not reused, so a stale handle cannot reach a later window
    // that happens to get the same address.
    WindowHandle registerWindow(QObject* window) {
        std::lock_guard lock(mutex_);
        const WindowHandle handle = ++lastHandle_;
        windows_[handle] = window;
        return handle;
    }

    // Messages already queued for the handle stay where they are; deliverQueuedMessages drops them
    // when it finds no window.
    void unregisterWindow(WindowHandle handle) {
        std::lock_guard lock(mutex_);
        windows_.erase(handle);
    }

    bool post(const PostedMessage& message) {
        {
            std::lock_guard lock(mutex_);
            if (windows_.find(message.window) == windows_.end())
                return false;
            messages_.push_back(message);
            if (messageWakePending_)
                return true;
            messageWakePending_ = true;
        }
        // Posted after the lock is released, so that the GUI thread does not wake up just to block
        // on mutex_.
        postWake();
        return true;
    }

    void callAndWait(const std::function<void()>& call) {
        PendingCall pending{&call};
        std::unique_lock lock(mutex_);
        calls_.push_back(&pending);
        callDone_.notify_all();  // a GUI thread in waitForThread serves it at once
        // One wake event serves the calls queued until deliverAll clears the flag: ten workers
        // calling at once cost one event, not ten.
        const bool wake = !callWakePending_;
        callWakePending_ = true;
        lock.unlock();
        if (wake)
            postWake();
        lock.lock();
        // callDone_ is shared by all callers and by waitWithCalls, so a notification may concern
        // another call; the predicate looks at this caller's own flag.
        callDone_.wait(lock, [&] { return pending.done; });
    }

    void runPendingCalls() {
        std::unique_lock lock(mutex_);
        while (!calls_.empty()) {
            PendingCall* pending = calls_.front();
            // Taken off the queue before it runs: a call that opens a modal box starts a nested
            // event loop, which can come back here and must not run the same call twice.
            calls_.pop_front();
            // The call may itself post messages or create windows, which lock the same
            // non-recursive mutex.
            lock.unlock();
            (*pending->call)();
            lock.lock();
            // This is the last access to pending: its owner can return, and the object vanish, as
            // soon as the lock is free.
            pending->done = true;
            callDone_.notify_all();
        }
    }

    // Wakes a GUI thread that waits in waitForThread.
    void notifyAll() {
        // Taking the mutex closes the gap between a waiter's check of its condition and its going
        // to sleep, where a bare notify would be missed.
        std::lock_guard lock(mutex_);
        callDone_.notify_all();
    }

    // Alternates between serving calls and sleeping until finished() holds. Posted window messages
    // are not delivered here; they stay queued for the event loop.
    template <typename Predicate>
    void waitWithCalls(Predicate finished) {
        while (true) {
            runPendingCalls();
            std::unique_lock lock(mutex_);
            if (finished())
                return;
            // Ends early for a new call or a finished worker, and otherwise after 1 ms, when the
            // loop checks both again.
            callDone_.wait_for(lock, std::chrono::milliseconds(1),
                               [&] { return !calls_.empty() || finished(); });
        }
    }

  protected:
    bool event(QEvent* event) override {
        PORTVX_HANDOVER_ACQUIRE(event);
        if (event->type() != wakeType())
            return QObject::event(event);
        deliverAll();
        return true;
    }

  private:
    // The static registers one number per process, even if several workers get here first at the
    // same moment.
    static QEvent::Type wakeType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    void postWake() {
        auto* wake = new QEvent(wakeType());
        PORTVX_HANDOVER_RELEASE(wake);
        QCoreApplication::postEvent(this, wake);
    }

    void deliverAll() {
        {
            // Cleared before the drain, so a call that arrives during it posts its own wake
            // instead of relying on a pass that may be over.
            std::lock_guard lock(mutex_);
            callWakePending_ = false;
        }
        // Calls go first: if a worker posts a message and then uses runOnGuiThread, the call can
        // run before the message is delivered.
        runPendingCalls();
        deliverMessages();
    }

    // Delivers every queued message. While messages keep coming, the next pass waits for the
    // gather timer instead of a wake-up per message: a flood then costs the GUI thread one pass
    // (and one repaint) a millisecond rather than one a message, and nothing is delayed longer.
    void deliverMessages() {
        const int delivered = deliverQueuedMessages();
        std::lock_guard lock(mutex_);
        if (delivered == 0) {
            messageWakePending_ = false;
            return;
        }
        // A wake-up for a call also leads here while the timer is running; restarting it then
        // would put the next pass off.
        if (!gather_.isActive())
            gather_.start();
    }

    // Returns how many messages were handled, leaving out those whose window is gone. Messages
    // posted while a handler runs are taken in the same pass, since the queue is looked at afresh
    // each round.
    int deliverQueuedMessages() {
        int delivered = 0;
        std::unique_lock lock(mutex_);
        while (!messages_.empty()) {
            const PostedMessage message = messages_.front();
            messages_.pop_front();
            auto window = windows_.find(message.window);
            if (window == windows_.end())
                continue;
            QPointer<QObject> target = window->second;
            lock.unlock();
            // sendEvent is synchronous, so the event can live on the stack. The result a handler
            // sets in it is not passed back to the poster.
            WindowMessage event(message.message, message.wParam, message.lParam);
            if (target)
                QCoreApplication::sendEvent(target, &event);
            ++delivered;
            lock.lock();
        }
        return delivered;
    }

    std::mutex mutex_;
    std::condition_variable callDone_;
    std::unordered_map<WindowHandle, QObject*> windows_;
    std::deque<PostedMessage> messages_;
    std::deque<PendingCall*> calls_;
    WindowHandle lastHandle_ = 0;
    bool messageWakePending_ = false;  // a wake-up event or the gather timer will deliver
    bool callWakePending_ = false;
    QTimer gather_;
};

bool onGuiThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

QEvent::Type WindowMessage::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

WindowMessage::WindowMessage(uint32_t message, WParam wParam, LParam lParam)
    : QEvent(eventType()), message(message), wParam(wParam), lParam(lParam) {}

// The pointer is stored without being used, so a class can pass this while it is still being
// constructed.
MessageTarget::MessageTarget(QObject* window)
    : handle_(Dispatcher::instance().registerWindow(window)) {}

// Base classes are destroyed in reverse order, so a class that lists its QObject base first is
// unregistered while that base is still whole.
MessageTarget::~MessageTarget() {
    Dispatcher::instance().unregisterWindow(handle_);
}

bool postMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    return Dispatcher::instance().post(PostedMessage{window, message, wParam, lParam});
}

// ---- synchronous calls -----------------------------------------------------------------------

void runOnGuiThread(const std::function<void()>& call) {
    if (onGuiThread()) {
        call();
        return;
    }
    Dispatcher::instance().callAndWait(call);
}

void processPendingCalls() {
    Dispatcher::instance().runPendingCalls();
}

void waitForThread(std::thread& worker) {
    if (!worker.joinable())
        return;
    // std::thread has no timed join, so a helper thread does the blocking join while this one
    // stays free to serve calls.
    std::atomic<bool> finished{false};
    std::thread joiner([&] {
        worker.join();
        finished.store(true);
        Dispatcher::instance().notifyAll();
    });
    Dispatcher::instance().waitWithCalls([&] { return finished.load(); });
    // The helper refers to finished and worker by reference, so it must have ended before this
    // function returns.
    joiner.join();
}

// ---- message boxes -------------------------------------------------------------------------

namespace {
MessageBoxHandler& installedHandler() {
    static MessageBoxHandler handler;
    return handler;
}

Answer showRealBox(const MessageBoxRequest& request) {
    QMessageBox box(request.parent);
    box.setText(request.text);
    // A box without a caption of its own is captioned with the program's title, as before the
    // display name was set: the window system appends that name to every caption.
    box.setWindowTitle(request.caption.isEmpty() ? QCoreApplication::applicationName()
                                                 : request.caption);
    switch (request.icon) {
        case Icon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case Icon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case Icon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case Icon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case Icon::None:
            break;
    }
    switch (request.buttons) {
        case Buttons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case Buttons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case Buttons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return Answer::Cancel;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Ok;
    }
}
}  // namespace

Answer messageBox(const MessageBoxRequest& request) {
    if (installedHandler())
        return installedHandler()(request);
    return showRealBox(request);
}

// Handing back the old handler lets a test put it in place again afterwards, so replacements can
// be nested.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
    MessageBoxHandler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

// ---- threads and time -----------------------------------------------------------------------

void setCurrentThreadPriorityLowest() {
    // Two steps below normal, as the desktop's "lowest" thread priority is.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority can rightly return -1, so errno alone tells a failure, and it must be cleared
    // first.
    errno = 0;
    // On Linux a larger nice value means a lower priority: 0 becomes 2, while 18 stops at the
    // limit of 19.
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread, std::min(current + 2, 19));
}

void sleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- fonts ----------------------------------------------------------------------------------

std::optional<MessageFont> systemMessageFont() {
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (general.family().isEmpty())
        return std::nullopt;
    int pixels = general.pixelSize();
    // A font set in points reports -1 as its pixel size; QFontInfo then gives the size of the font
    // really used.
    if (pixels <= 0)
        pixels = QFontInfo(general).pixelSize();
    if (pixels <= 0)
        return std::nullopt;
    // The minus sign marks a character height: a 13 pixel font gives -13.
    return MessageFont{general.family().left(32), -pixels};
}

uint32_t lastError() {
    return PortvxGetLastError();
}

}  // namespace platform
