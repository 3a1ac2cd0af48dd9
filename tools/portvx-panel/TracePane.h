// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The live trace of a panel: the last entries the filter lets through, paused on request, and
// exported to a CSV file the user names.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

#include "portvx/bench.h"

namespace Ui {
class PanelWindow;
}

namespace panel {

class TracePane : public QObject {
    Q_OBJECT
  public:
    static constexpr size_t kShownEntries = 100;

    TracePane(Ui::PanelWindow& ui, QObject* parent);

    // Reads what the bench traced since the last update (nothing while paused).
    void update(const portvx::bench::Bench& bench, uint64_t traceEnd);
    // The card filter offers cards 0 to count - 1.
    void setCardCount(int count);
    // Forgets what was shown: the next update starts again from the last entries.
    void restart();
    // Writes the entries shown to a CSV file; returns the error, or an empty text.
    QString exportTo(const QString& path) const;
    // Asks the user where to export; a test puts its own question here.
    std::function<QString()> askExportPath;

  signals:
    void failed(const QString& error);

  private:
    portvx::bench::TraceFilter filter() const;
    void showEntries();
    void exportAsked();
    void sizeColumns();

    Ui::PanelWindow& ui_;
    std::deque<portvx::bench::TraceRecord> shown_;
    bool started_ = false;
    uint64_t next_ = 0;
    uint64_t lost_ = 0;
    int cardCount_ = -1;
};

}  // namespace panel
