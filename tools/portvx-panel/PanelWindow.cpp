// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench panel's window: the bench at a glance and a section per card, refreshed from snapshots.
#include "PanelWindow.h"

#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <iterator>

#include "CardSection.h"
#include "FieldEdits.h"
#include "RateGenerator.h"
#include "TimingPane.h"
#include "TracePane.h"
#include "common/TextFit.h"
#include "platform/platform.h"

namespace panel {

namespace {

// "preset rack", or "built by hand" for a bench whose cards were changed since its preset.
QString presetText(std::optional<portvx::bench::Preset> preset) {
    // An empty optional is the "built by hand" case, so it must be ruled out before the preset is
    // dereferenced.
    if (!preset)
        return QStringLiteral("built by hand");
    return QStringLiteral("preset ") + QString::fromLatin1(portvx::bench::presetName(*preset));
}

// Changes the first letter only: "preset rack" becomes "Preset rack". Indexing an empty text would
// be out of range, hence the check.
QString capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

}  // namespace

using portvx::bench::Bench;
using portvx::bench::CardInfo;
using portvx::bench::Preset;
using portvx::bench::Snapshot;

PanelWindow::PanelWindow(const QString& benchName, QWidget* parent) : QMainWindow(parent) {
    setupUi(this);
    connect(benchNameEdit, &QLineEdit::returnPressed, this,
            [this] { openBench(benchNameEdit->text().trimmed()); });
    connect(createButton, &QPushButton::clicked, this, &PanelWindow::createBench);
    connect(resetButton, &QPushButton::clicked, this, &PanelWindow::resetBench);
    connect(removeButton, &QPushButton::clicked, this, &PanelWindow::removeBench);
    connect(driverSwitch, &QCheckBox::clicked, this,
            [this](bool on) { act([on](Bench& bench) { bench.setDriverPresent(on); }); });
    connect(rebootSwitch, &QCheckBox::clicked, this,
            [this](bool on) { act([on](Bench& bench) { bench.setRebootWorks(on); }); });
    onUserEdit(timeScaleSpin, [this](double factor) {
        act([factor](Bench& bench) { bench.setTimeScale(factor); });
    });
    placeTimingAndTraceInTabs();
    fitPlaceholders();
    trace_ = new TracePane(*this, this);
    connect(trace_, &TracePane::failed, this, &PanelWindow::report);
    timing_ = new TimingPane(*this, this);
    connect(timing_, &TimingPane::failed, this, &PanelWindow::report);
    fillCatalogue();
    connect(addCardButton, &QPushButton::clicked, this, &PanelWindow::addCard);
    connect(removeCardButton, &QPushButton::clicked, this,
            [this] { act([](Bench& bench) { bench.removeLastCard(); }); });
    refreshTimer_ = new QTimer(this);
    connect(refreshTimer_, &QTimer::timeout, this, &PanelWindow::refresh);
    refreshTimer_->start(kRefreshMs);
    openBench(benchName.isEmpty() ? QString::fromStdString(Bench::defaultName()) : benchName);
    common::growToFitTexts(this);
    // Once the window is laid out: the timing view gets the room 16 rows need, as far as the
    // card sections' own minimum height leaves it; the card sections take the rest.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        const QList<int> sizes = cardsTraceSplitter->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        const int aroundBox = timingTraceTabs_->height() - timingBox->height();
        const int wanted = aroundBox + timing_->boxHeightFor(16);
        const int cards = std::max(cardsScroll->minimumSizeHint().height(), total - wanted);
        cardsTraceSplitter->setSizes({cards, total - cards});
    });
}

// The timing view and the trace share the pane below the cards as tabs, so that the timing
// view has the room of both (16 rows and more in the default window on a 1366x768 screen); the
// tabs name them, so the boxes need no titles.
void PanelWindow::placeTimingAndTraceInTabs() {
    timingTraceTabs_ = new QTabWidget(cardsTraceSplitter);
    timingTraceTabs_->setObjectName(QStringLiteral("timingTraceTabs"));
    timingTraceTabs_->setDocumentMode(true);
    for (QGroupBox* box : {timingBox, traceBox}) {
        const QString title = box->title();
        box->setTitle(QString());
        box->setFlat(true);
        // The tab draws the frame; the box keeps only a narrow margin inside it.
        box->setStyleSheet(QStringLiteral("QGroupBox { border: none; margin: 0; padding: 0; }"));
        box->layout()->setContentsMargins(4, 4, 4, 0);
        timingTraceTabs_->addTab(box, title);
    }
    cardsTraceSplitter->setStretchFactor(0, 1);
    cardsTraceSplitter->setStretchFactor(1, 3);
    cardsTraceSplitter->setSizes({150, 450});
}

PanelWindow::~PanelWindow() = default;

// A field is never narrower than its placeholder, which tells what an empty field means.
void PanelWindow::fitPlaceholders() {
    // A placeholder 100 pixels wide in a style with a 2 pixel frame gives a minimum width of 100 +
    // 4 + 12 = 116.
    for (QLineEdit* edit : {offsetEdit, cardNameEdit}) {
        const int text = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
        edit->setMinimumWidth(text + 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                              12);
    }
}

// Stops or restarts the timer only. With following off, refresh() can still be called directly,
// and act() still refreshes after each action.
void PanelWindow::setFollowing(bool on) {
    if (on)
        refreshTimer_->start(kRefreshMs);
    else
        refreshTimer_->stop();
}

void PanelWindow::openBench(const QString& name) {
    benchNameEdit->setText(name);
    benchName_ = name;
    bench_.reset();
    shownPreset_ = -1;
    // Every section (and the rate it raises) belonged to the bench shown so far.
    while (!sections_.isEmpty())
        dropSection(static_cast<int>(sections_.size()) - 1);
    lastError_.clear();
    trace_->restart();
    timing_->restart();
    const std::string text = name.toStdString();
    if (!Bench::isValidName(text)) {
        report(QStringLiteral("\"%1\" is not a valid bench name").arg(name));
    } else if (Bench::exists(text)) {
        try {
            bench_.emplace(Bench::open(text, false));
        } catch (const std::exception& e) {
            report(QString::fromLocal8Bit(e.what()));
        }
    }
    refresh();
}

void PanelWindow::createBench() {
    const QString name = benchNameEdit->text().trimmed();
    const std::string text = name.toStdString();
    if (!Bench::isValidName(text)) {
        report(QStringLiteral("\"%1\" is not a valid bench name").arg(name));
        return;
    }
    try {
        // Asked before the open below, which may create the bench; afterwards the answer would no
        // longer tell a new bench from an old one.
        const bool existed = Bench::exists(text);
        Bench bench = Bench::open(text, true, chosenPreset());
        if (existed)
            bench.reset(chosenPreset());  // Create means: this preset, now
    } catch (const std::exception& e) {
        report(QString::fromLocal8Bit(e.what()));
        return;
    }
    // The bench opened above was local to the try block and is gone by now; openBench() takes its
    // own and resets sections, trace and timing view.
    openBench(name);
}

// A bench of another preset, or one built by hand, is replaced only when the user says so.
void PanelWindow::resetBench() {
    const Preset chosen = chosenPreset();
    if (bench_) {
        std::optional<Preset> current;
        try {
            current = bench_->preset();
        } catch (const std::exception& e) {
            report(QString::fromLocal8Bit(e.what()));
        }
        // An empty optional differs from each preset, so a bench built by hand always leads to the
        // question. A bench still on the chosen preset is reset without asking.
        if (current != chosen) {
            const platform::Answer answer = platform::messageBox(
                {this,
                 QStringLiteral("Bench \"%1\" is %2. Replace it with preset %3?")
                     .arg(benchName_, presetText(current),
                          QString::fromLatin1(portvx::bench::presetName(chosen))),
                 QStringLiteral("Reset to preset"), platform::Buttons::YesNo,
                 platform::Icon::Question});
            if (answer != platform::Answer::Yes)
                return;
        }
    }
    act([chosen](Bench& bench) { bench.reset(chosen); });
}

void PanelWindow::removeBench() {
    // The panel lets go of its own bench object before the bench is removed by name.
    bench_.reset();
    try {
        Bench::remove(benchName_.toStdString());
    } catch (const std::exception& e) {
        report(QString::fromLocal8Bit(e.what()));
    }
    refresh();
}

namespace {
// The Preset box's items, in order.
constexpr Preset kPresetItems[] = {Preset::Lab, Preset::Empty, Preset::NoDriver, Preset::Rack};
}  // namespace

Preset PanelWindow::chosenPreset() const {
    const int index = presetBox->currentIndex();
    return kPresetItems[index >= 0 && index < 4 ? index : 0];
}

// When the bench's preset changes (another bench, a reset from elsewhere), the box shows it; a
// bench built by hand leaves the box as it is.
void PanelWindow::showPreset(std::optional<Preset> preset) {
    if (!preset)
        return;
    const auto item = std::find(std::begin(kPresetItems), std::end(kPresetItems), *preset);
    const int index = static_cast<int>(item - std::begin(kPresetItems));
    if (index < 4 && index != shownPreset_) {
        presetBox->setCurrentIndex(index);
        shownPreset_ = index;
    }
}

void PanelWindow::fillCatalogue() {
    for (const portvx::bench::CardModel& model : portvx::bench::catalogue()) {
        // toUpper() runs before the name is filled in, so it changes the hex digits only: id
        // 0x1a2b shows as "1A2B" and the name keeps its case. The id also goes in as item data,
        // which addCard() reads back.
        catalogueBox->addItem(QStringLiteral("%1  %2")
                                  .arg(model.deviceId, 4, 16, QLatin1Char('0'))
                                  .toUpper()
                                  .arg(QString::fromStdString(model.name)),
                              model.deviceId);
    }
}

// Sets only the options the user filled in: a negative group count, an empty offset or an empty
// name leaves that member as CardOptions made it.
void PanelWindow::addCard() {
    const uint32_t deviceId = catalogueBox->currentData().toUInt();
    portvx::bench::CardOptions options;
    if (groupsSpin->value() >= 0)
        options.groups = static_cast<uint32_t>(groupsSpin->value());
    const QString offset = offsetEdit->text().trimmed();
    if (!offset.isEmpty()) {
        bool valid = false;
        // Read as base 16, so "10" means 16. A text that doesn't parse ends the method before any
        // card is added.
        const uint value = offset.toUInt(&valid, 16);
        if (!valid) {
            report(QStringLiteral("group offset \"%1\" is not a hex number").arg(offset));
            return;
        }
        options.groupOffset = value;
    }
    if (!cardNameEdit->text().isEmpty())
        options.name = cardNameEdit->text().toStdString();
    act([deviceId, options](Bench& bench) { bench.addCard(deviceId, options); });
}

// The common path for changes to the open bench. An exception from the action ends here as a
// reported error, so none gets out into Qt's event loop. The refresh runs after a failure too,
// because the action may have changed part of the bench, and it brings switches back to the
// bench's real state.
void PanelWindow::act(const std::function<void(Bench&)>& action) {
    if (!bench_) {
        report(QStringLiteral("no bench named \"%1\": Create makes one").arg(benchName_));
        return;
    }
    try {
        action(*bench_);
        lastError_.clear();
    } catch (const std::exception& e) {
        report(QString::fromLocal8Bit(e.what()));
    }
    refresh();
}

void PanelWindow::report(const QString& error) {
    // The status bar drops the message after 10 seconds; lastError_ stays until an action succeeds
    // or a bench is opened.
    lastError_ = error;
    statusBar()->showMessage(error, 10000);
}

void PanelWindow::refresh() {
    // A bench removed by another process is gone for the panel too.
    if (bench_ && !Bench::exists(benchName_.toStdString()))
        bench_.reset();
    if (!bench_) {
        showNoBench();
        return;
    }
    try {
        showSnapshot(bench_->snapshot());
    } catch (const std::exception& e) {
        // Closing the bench keeps the next timer tick, 50 ms later, from failing and reporting the
        // same error again.
        bench_.reset();
        report(QString::fromLocal8Bit(e.what()));
        showNoBench();
    }
}

void PanelWindow::showNoBench() {
    // An empty card list drops each section, which also stops the interrupt rates they run.
    rebuildSections({});
    benchStateLabel->setText(
        QStringLiteral("No bench named \"%1\". Create makes one from the preset.").arg(benchName_));
    for (QWidget* control :
         {static_cast<QWidget*>(resetButton), static_cast<QWidget*>(removeButton),
          static_cast<QWidget*>(driverSwitch), static_cast<QWidget*>(timeScaleSpin),
          static_cast<QWidget*>(rebootSwitch)}) {
        control->setEnabled(false);
    }
}

void PanelWindow::showSnapshot(const Snapshot& snapshot) {
    for (QWidget* control :
         {static_cast<QWidget*>(resetButton), static_cast<QWidget*>(removeButton),
          static_cast<QWidget*>(driverSwitch), static_cast<QWidget*>(timeScaleSpin),
          static_cast<QWidget*>(rebootSwitch)}) {
        control->setEnabled(true);
    }
    driverSwitch->setChecked(snapshot.driverPresent);
    rebootSwitch->setChecked(snapshot.rebootWorks);
    showValue(timeScaleSpin, snapshot.timeScale);
    showPreset(snapshot.preset);
    benchStateLabel->setText(
        QStringLiteral("%1, %2 card(s), kernel driver %3, %4 emergency reboot request(s), %5 trace "
                       "entries")
            .arg(capitalised(presetText(snapshot.preset)))
            .arg(snapshot.cards.size())
            .arg(snapshot.driverPresent ? QStringLiteral("present") : QStringLiteral("absent"))
            .arg(snapshot.rebootRequests)
            .arg(snapshot.traceEnd));
    rebuildSections(snapshot.cards);
    trace_->setCardCount(static_cast<int>(snapshot.cards.size()));
    trace_->update(*bench_, snapshot.traceEnd);
    timing_->update(*bench_);
    for (size_t i = 0; i < snapshot.cards.size(); ++i) {
        const auto& counter = snapshot.counters[i];
        const auto& watchdog = snapshot.watchdogs[i];
        sections_[static_cast<int>(i)]->display(snapshot.cards[i], counter ? &*counter : nullptr,
                                                watchdog ? &*watchdog : nullptr);
    }
}

// A section is replaced only when its card changed shape, and added or removed with its card:
// what runs in the others (an interrupt rate) goes on.
void PanelWindow::rebuildSections(const std::vector<CardInfo>& cards) {
    const int wanted = static_cast<int>(cards.size());
    // Surplus sections go from the end, so the remaining ones keep their index: going from 5 cards
    // to 3 drops index 4, then 3.
    while (sections_.size() > wanted)
        dropSection(static_cast<int>(sections_.size()) - 1);
    for (int i = 0; i < wanted; ++i) {
        const CardInfo& info = cards[static_cast<size_t>(i)];
        if (i < sections_.size() && sections_[i]->fits(info))
            continue;
        // With three sections and a new shape for card 1, the drop moves the old section 2 down to
        // index 1, and the insert below pushes it back to 2. Past the end of the list there is
        // nothing to drop, only a section to add.
        if (i < sections_.size())
            dropSection(i);
        auto actor = [this](const std::function<void(Bench&)>& action) { act(action); };
        auto* section = new CardSection(info, benchName_, actor, cardsContainer);
        // At the card's place, before the spacer that keeps the sections at the top.
        cardsLayout->insertWidget(i, section);
        sections_.insert(i, section);
    }
}

void PanelWindow::dropSection(int index) {
    CardSection* section = sections_.takeAt(index);
    // Stopped here and not left to the deletion, which comes later: until then the thread would go
    // on raising interrupts for a section no longer shown.
    section->rateGenerator().stop();
    cardsLayout->removeWidget(section);
    section->hide();
    // Later: a click inside the section may be what changed the cards.
    section->deleteLater();
}

}  // namespace panel
