// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The timing view of a panel: the chosen lines of the chosen group, followed live from the
// bench's line history, and exported as a Value Change Dump the user names.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "portvx/bench.h"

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
    // Writes what the view holds as a VCD file; returns the error, or an empty text.
    QString exportTo(const QString& path) const;
    // Asks the user where to export; a test puts its own question here.
    std::function<QString()> askExportPath;
    // Changes overwritten in the bench before the panel read them.
    uint64_t lost() const { return lost_; }

  signals:
    void failed(const QString& error);

  private:
    void showReadout();
    void linesEdited();
    void zoom(double factor);
    void exportAsked();

    Ui::PanelWindow& ui_;
    bool started_ = false;
    int card_ = -1, group_ = -1;
    uint64_t next_ = 0;
    uint64_t lost_ = 0;
    portvx::bench::LineRecording recording_;
};

}  // namespace panel
