// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The timing view of a panel: the chosen lines and buses of the chosen group, followed live from
// the bench's line history, captured on a trigger, and exported (the visible span or the span
// between the cursors) as a Value Change Dump or a sigrok session the user names.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "TimingModel.h"
#include "portvx/bench.h"
#include "recording/line_recording.h"

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace Ui {
class PanelWindow;
}

namespace panel {

class TimingPane : public QObject {
    Q_OBJECT
  public:
    TimingPane(Ui::PanelWindow& ui, QObject* parent);

    // Reads the group's changes since the last update.
    void update(const portvx::bench::Bench& bench);
    // Forgets what was shown (another bench).
    void restart();
    // The lines a text names ("A0-A7 B3 C"), as a mask; none for a text that names no line.
    static std::optional<uint32_t> parseLines(const QString& text);
    // The buses a text names ("A B0-B3"); none for a text with a part that names none.
    static std::optional<std::vector<Bus>> parseBuses(const QString& text);
    // What an export writes: the span on screen, or the span between the two cursors.
    enum class ExportSpan { Visible = 0, BetweenCursors = 1 };
    void setExportSpan(ExportSpan span);
    // Writes the chosen span as a sigrok session (FILE.sr) or a VCD (any other name); returns
    // the error, or an empty text.
    QString exportTo(const QString& path) const;
    // Arms the trigger of the trigger field (a capture: the view stops on it, the pre-trigger
    // span on its left); false with a message when the field names no trigger.
    bool arm();
    bool armed() const { return trigger_.has_value(); }
    // The height of the timing box that shows `rows` rows of the view at their tightest, as the
    // box is laid out now.
    int boxHeightFor(int rows) const;
    // Asks the user where to export; a test puts its own question here.
    std::function<QString()> askExportPath;
    // Changes overwritten in the bench before the panel read them.
    uint64_t lost() const { return lost_; }

  signals:
    void failed(const QString& error);

  private:
    void showReadout();
    void linesEdited();
    void busesEdited();
    void zoom(double factor);
    void exportAsked();
    void addControls();
    void showScroll();
    void scrolled(int value);
    void armToggled(bool on);
    void checkTrigger(const std::vector<portvx::bench::LineChange>& changes);
    void fire(uint64_t timeNs);

    Ui::PanelWindow& ui_;
    bool started_ = false;
    int card_ = -1, group_ = -1;
    uint64_t next_ = 0;
    uint64_t lost_ = 0;
    portvx::bench::LineRecording recording_;
    QLineEdit* busesEdit_ = nullptr;
    QLineEdit* triggerEdit_ = nullptr;
    QDoubleSpinBox* preSpin_ = nullptr;
    QPushButton* armButton_ = nullptr;
    QPushButton* fitButton_ = nullptr;
    QComboBox* exportSpanBox_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    std::optional<portvx::recording::Trigger> trigger_;  // armed, not yet fired
    std::array<uint8_t, 3> levels_{};                    // the group's levels read last
};

}  // namespace panel
