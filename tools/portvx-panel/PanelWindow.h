// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The front panel of the virtual bench: the bench at a glance and a section per card, following
// the bench live from one snapshot per refresh.
#pragma once

#include <QMainWindow>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

#include "portvx/bench.h"
#include "ui_PanelWindow.h"

class QTabWidget;
class QTimer;

namespace panel {

class CardSection;
class TimingPane;
class TracePane;

// The designed controls come from PanelWindow.ui.
class PanelWindow : public QMainWindow, public Ui::PanelWindow {
    Q_OBJECT
  public:
    // Shows the named bench; an empty name means the one the driver of this process would use.
    explicit PanelWindow(const QString& benchName = {}, QWidget* parent = nullptr);
    ~PanelWindow() override;

    static constexpr int kRefreshMs = 50;

    // Reads the bench once and brings every control up to date.
    void refresh();
    // Whether the panel follows the bench on its own (it does from the start).
    void setFollowing(bool on);
    CardSection* cardSection(int index) const { return sections_.value(index); }
    int cardSectionCount() const { return static_cast<int>(sections_.size()); }
    Ui::PanelWindow& form() { return *this; }
    TracePane* tracePane() const { return trace_; }
    TimingPane* timingPane() const { return timing_; }
    // What the last action that failed said, or an empty text.
    QString lastError() const { return lastError_; }

  private:
    void openBench(const QString& name);
    void act(const std::function<void(portvx::bench::Bench&)>& action);
    void showSnapshot(const portvx::bench::Snapshot& snapshot);
    void rebuildSections(const std::vector<portvx::bench::CardInfo>& cards);
    void dropSection(int index);
    void showNoBench();
    void report(const QString& error);
    portvx::bench::Preset chosenPreset() const;
    void showPreset(std::optional<portvx::bench::Preset> preset);
    void createBench();
    void removeBench();
    void resetBench();
    void fillCatalogue();
    void fitPlaceholders();
    void placeTimingAndTraceInTabs();
    void addCard();

    QString benchName_;
    std::optional<portvx::bench::Bench> bench_;
    QVector<CardSection*> sections_;
    QTimer* refreshTimer_ = nullptr;
    TracePane* trace_ = nullptr;
    TimingPane* timing_ = nullptr;
    QTabWidget* timingTraceTabs_ = nullptr;
    QString lastError_;
    // The preset the Preset box was last put to from the bench (an index of the box), so that
    // the box shows the bench's preset without undoing the user's choice at every refresh.
    int shownPreset_ = -1;
};

}  // namespace panel
