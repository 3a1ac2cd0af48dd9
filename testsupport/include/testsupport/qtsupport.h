// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers for widget tests: a message-box recorder, waiting for the event loop, and a
// fixture for a program's tool windows.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testsupport/benchsupport.h"

class QComboBox;

class QAbstractButton;

namespace testsupport {

// Answers every message box with `answer` and keeps what was asked, while it lives.
class MessageBoxRecorder {
  public:
    explicit MessageBoxRecorder(platform::Answer answer = platform::Answer::Ok);
    ~MessageBoxRecorder();
    const std::vector<platform::MessageBoxRequest>& boxes() const { return boxes_; }

  private:
    std::vector<platform::MessageBoxRequest> boxes_;
    platform::MessageBoxHandler previous_;
};

// Runs the event loop until `done` holds or the timeout passes; returns done().
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the event loop for a while.
void processEventsFor(std::chrono::milliseconds duration);

// A private bench (the lab preset unless the test's constructor asks otherwise) and tool windows
// opened and closed as the user does. Windows still open at the end are closed (a tool window
// deletes itself then) before the bench goes; the fixture never deletes a window itself.
class ToolWindowTest : public ::testing::Test {
  protected:
    ToolWindowTest() = default;
    explicit ToolWindowTest(portvx::bench::Preset preset) : bench(preset) {}
    explicit ToolWindowTest(const std::vector<uint32_t>& deviceIds) : bench(deviceIds) {}
    ~ToolWindowTest() override;

    // Shows a window the test has made (or that a click opened) and keeps track of it.
    template <typename Window>
    Window* open(Window* window) {
        track(window);
        window->show();
        QCoreApplication::processEvents();
        return window;
    }
    // Clicks `button` and returns the top-level window with this object name that is visible
    // afterwards (tracked), or null when none is.
    QWidget* openBy(QAbstractButton* button, const QString& objectName);
    // Closes the window as the user does and lets deferred deletions run: true when the window
    // no longer exists (a tool window deletes itself on close).
    bool close(QWidget* window);
    // The visible top-level window with this object name, or null.
    static QWidget* topLevel(const QString& objectName);

    PrivateBench bench;

  private:
    void track(QWidget* window);
    std::vector<QPointer<QWidget>> windows_;
};

}  // namespace testsupport

// Readable failures for Qt strings.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& text, std::ostream* out);
QT_END_NAMESPACE

namespace testsupport {

// A control whose text needs more width than it has.
struct CutText {
    QString control;  // the object name (or class) and its parents up to the window
    QString text;
    int needed = 0;
    int room = 0;
};

// Every visible label, button, check box, radio button, group-box title and combo box of
// `window` (every item) whose text is wider than the room the control gives it, or than what
// its parent leaves of it. A control that draws its text itself says what it shows in the
// property "shownText". A text shown elided ("…") must have the whole text in its tool tip.
// Measured apart from the code that fits the texts: widths by the text layout engine, and each
// control rendered with and without its text's ink, which must be the text's own ink whole.
std::vector<CutText> cutTexts(const QWidget* window);

// Every visible control of `window` that overlaps a sibling, or lies partly outside its parent
// (a scroll area's contents excepted): what it covers, or what its parent cuts off, cannot be
// read whole however well each text fits its own control. The text says which.
std::vector<CutText> coveredControls(const QWidget* window);

// Passes when no text of the window is cut and no control covers another (coveredControls); the
// failure names each control that cuts one or covers another.
::testing::AssertionResult allTextsFit(const QWidget* window);
// The same with each card of the window's card list chosen in turn; the failure names the card.
::testing::AssertionResult allTextsFitForEveryCard(const QWidget* window, QComboBox* cardList);

// Passes when the window's frame lies inside its screen's available area and every visible
// control of it can be brought into view (whole, or as much as its frame shows), scrolled to
// where it lies in a scroll area or a panel that scrolls its contents; the failure names the
// frame that leaves the area and each control out of reach.
::testing::AssertionResult fitsScreenWithEveryControlInReach(QWidget* window);

// Tab on each visible memo of `window` (a plain or rich text edit) moves the focus on and types
// nothing into it; the failure names each memo that kept the focus or took a tab character.
::testing::AssertionResult tabLeavesEveryMemo(QWidget* window);

// The benches on which every window's texts are checked: the lab and rack presets, and a bench
// of a program's own cards named with 63 characters, or in UTF-8 with letters beyond ASCII.
enum class NamesCase { Lab, Rack, LongName, Utf8Name };
const char* namesCaseName(NamesCase names);
// For INSTANTIATE_TEST_SUITE_P: every case, and the case's name as the test's.
inline auto allNamesCases() {
    return ::testing::Values(NamesCase::Lab, NamesCase::Rack, NamesCase::LongName,
                             NamesCase::Utf8Name);
}
inline std::string namesCaseTestName(const ::testing::TestParamInfo<NamesCase>& info) {
    return namesCaseName(info.param);
}
// The 63-character name: its two ends differ, so that a cut at either end shows.
std::string longCardName();
std::string utf8CardName();
// A bench of the case; `cards` are the device IDs of the named cases, each given the name.
std::unique_ptr<PrivateBench> benchForNames(NamesCase names, const std::vector<uint32_t>& cards);

}  // namespace testsupport
