// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The event counting window: card-level and per-line event enables, and an interrupt thread that
// counts the card's interrupts and reports them to the window by posted messages.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "common/InterruptWorker.h"
#include "common/ToolWindow.h"
#include "platform/platform.h"
#include "ui_EventUnit.h"

class QCloseEvent;
class QResizeEvent;
class QTimer;

namespace portdeck {

// Posted by the interrupt thread to the event window.
// wParam 1: the thread has started waiting; wParam 0: its wait loop has ended, lParam = the
// thread's last-error code.
constexpr uint32_t WM_IRQSTATUS = 0x0498;
// One interrupt has come (wParam 0, lParam 0).
constexpr uint32_t WM_IRQCOUNT = 0x0499;

// Waits again and again for the card's interrupt on a worker of the lowest priority. It reports
// only by posting to the window, so it never waits for the GUI thread. Destroying it stops the
// worker and waits for its end (bounded: a wait the driver does not let go is left to the
// process's end, posting to nothing but the window's handle).
class TIRQThread {
  public:
    // Starts the worker at once; it posts to `window` and waits on `card`.
    TIRQThread(platform::WindowHandle window, int32_t card);
    ~TIRQThread() = default;
    TIRQThread(const TIRQThread&) = delete;
    TIRQThread& operator=(const TIRQThread&) = delete;

    platform::WindowHandle window() const { return window_; }

    // Set by the worker just before it enters WaitForIRQ, cleared as soon as the wait returns.
    bool Waiting() const { return worker_.waiting(); }

  private:
    static common::InterruptHandlers handlersFor(platform::WindowHandle window, int32_t card);

    const platform::WindowHandle window_;
    common::InterruptWorker worker_;
};

// The one interrupt thread; empty when none exists.
extern std::unique_ptr<TIRQThread> IRQThread;
// Interrupts counted since the program started; never reset.
extern int32_t IRQCount;

// A tool window owned by the main window; closing it stops its interrupt thread, empties
// EventForm and frees it.
class TEventForm : public common::ToolWindow,
                   public Ui::TEventForm,
                   public platform::MessageTarget {
    Q_OBJECT
  public:
    explicit TEventForm(QWidget* owner);
    ~TEventForm() override;

    QTimer* FlashTime;

    void FormCreate();
    void FormClose(QCloseEvent* event);
    void Button1Click();
    void Button2Click();
    void EnableButton28Click();
    void BurstButton28Click();
    void DisableButton28Click();
    void EnableButton30Click();
    void DisableButton30Click();
    void ReadButton30Click();
    void EnableButton40Click();
    void DisableButton40Click();
    void ReadButton40Click();
    void EnableButton60Click();
    void DisableButton60Click();
    void ReadButton60Click();
    void EnableButtonBitClick();
    void DisableButtonBitClick();
    void FlashTimeTimer();
    void IRQStatusMsg(platform::WindowMessage& message);
    void IRQCountMsg(platform::WindowMessage& message);

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void createTimer();
    void connectHandlers();
    void setIRQLabelColours(const QColor& background, const QColor& text);
    // Stops and frees the interrupt thread when it reports to this window.
    void freeOwnIRQThread();
};

// The open window of this class, or null.
extern common::ToolWindowRef<TEventForm> EventForm;

}  // namespace portdeck
