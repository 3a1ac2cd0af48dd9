// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Cross-thread hand-overs of the platform layer: they must neither lose a message nor deadlock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

// Records what the dispatcher delivers. QObject comes first among the bases, so the handle is
// unregistered before the QObject part is destroyed.
class Receiver : public QObject, public platform::MessageTarget {
  public:
    Receiver() : platform::MessageTarget(this) {}
    std::vector<std::pair<uint32_t, platform::LParam>> received;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != platform::WindowMessage::eventType())
            return QObject::event(event);
        // The type check above makes this cast valid, as the event type is registered for
        // WindowMessage.
        auto* message = static_cast<platform::WindowMessage*>(event);
        received.emplace_back(message->message, message->lParam);
        message->result = 0;
        return true;
    }
};

TEST(Platform, TagsAreIntegerProperties) {
    QLabel label;
    // A label without the property reads as 0.
    EXPECT_EQ(platform::tag(&label), 0);
    platform::setTag(&label, 17);
    EXPECT_EQ(platform::tag(&label), 17);
}

// Each message carries its index in lParam, so a lost, doubled or swapped one shows up as a wrong
// size or value.
TEST(Platform, MessagesPostedFromAWorkerArriveInOrder) {
    Receiver receiver;
    const platform::WindowHandle handle = receiver.handle();
    std::thread worker([handle] {
        for (int i = 0; i < 1000; ++i)
            platform::postMessage(handle, 0x0499, 0, i);
    });
    // Joining first means the whole batch is queued before the GUI thread delivers any of it.
    worker.join();
    // An assertion rather than an expectation, because the loop below indexes 1000 entries.
    ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.received.size() == 1000; }));
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(receiver.received[i].second, i);
}

// Covers both sides of a window's end: the message queued before it and the post tried after it.
TEST(Platform, PostingToAGoneWindowIsRefusedAndDropsQueuedMessages) {
    auto receiver = std::make_unique<Receiver>();
    const platform::WindowHandle handle = receiver->handle();
    EXPECT_TRUE(platform::postMessage(handle, 0x0498, 1, 0));
    receiver.reset();  // its queued message must not reach the freed object
    EXPECT_FALSE(platform::postMessage(handle, 0x0498, 1, 0));
    // The wake event from the first post is still pending; running events lets the dispatcher meet
    // the message for the gone handle.
    testsupport::processEventsFor(std::chrono::milliseconds(20));
}

TEST(Platform, RunOnGuiThreadRunsTheCallOnTheGuiThreadAndWaits) {
    std::atomic<bool> ranOnGui{false};
    std::atomic<bool> workerReturned{false};
    std::thread worker([&] {
        platform::runOnGuiThread([&] { ranOnGui = QThread::currentThread() == qApp->thread(); });
        workerReturned = true;
    });
    // The GUI thread has to keep processing events here: a plain join at this point would block
    // the thread the worker is waiting for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return workerReturned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnGui);
    bool direct = false;
    // Already on the GUI thread, so the call runs directly, without the queue; waiting there would
    // never end.
    platform::runOnGuiThread([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST(Platform, WaitForThreadServesTheWorkersCallsInsteadOfDeadlocking) {
    // A plain int is enough, since the increments run on this thread, inside waitForThread.
    int reports = 0;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            platform::runOnGuiThread([&] { ++reports; });
    });
    // Each of the 50 calls blocks the worker until it is served here, so the join can succeed only
    // if calls and waiting interleave.
    platform::waitForThread(worker);  // no event loop runs meanwhile
    EXPECT_FALSE(worker.joinable());
    EXPECT_EQ(reports, 50);
}

TEST(Platform, MessageBoxesGoToTheInstalledHandler) {
    testsupport::MessageBoxRecorder recorder(platform::Answer::Cancel);
    const auto answer = platform::messageBox(
        {nullptr, "text", "Warning", platform::Buttons::OkCancel, platform::Icon::Warning});
    EXPECT_EQ(answer, platform::Answer::Cancel);
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].caption, "Warning");
    EXPECT_EQ(recorder.boxes()[0].text, "text");
}

TEST(Platform, SystemMessageFontHasAFaceAndACharacterHeight) {
    const auto font = platform::systemMessageFont();
    ASSERT_TRUE(font.has_value());
    EXPECT_FALSE(font->faceName.isEmpty());
    EXPECT_LE(font->faceName.size(), 32);
    // The negative sign is the convention for a character height, so 0 or a positive value would
    // mean a wrong conversion.
    EXPECT_LT(font->height, 0);
}

}  // namespace
