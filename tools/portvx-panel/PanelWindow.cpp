#include "PanelWindow.h"

#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

#include "CardSection.h"
#include "TracePane.h"
#include "common/TextFit.h"

namespace panel {

using portvx::bench::Bench;
using portvx::bench::CardInfo;
using portvx::bench::Preset;
using portvx::bench::Snapshot;

PanelWindow::PanelWindow(const QString& benchName, QWidget* parent) : QMainWindow(parent) {
    setupUi(this);
    connect(benchNameEdit, &QLineEdit::returnPressed, this,
            [this] { openBench(benchNameEdit->text().trimmed()); });
    connect(createButton, &QPushButton::clicked, this, &PanelWindow::createBench);
    connect(resetButton, &QPushButton::clicked, this,
            [this] { act([this](Bench& bench) { bench.reset(chosenPreset()); }); });
    connect(removeButton, &QPushButton::clicked, this, &PanelWindow::removeBench);
    connect(driverSwitch, &QCheckBox::clicked, this,
            [this](bool on) { act([on](Bench& bench) { bench.setDriverPresent(on); }); });
    connect(rebootSwitch, &QCheckBox::clicked, this,
            [this](bool on) { act([on](Bench& bench) { bench.setRebootWorks(on); }); });
    connect(timeScaleSpin, &QDoubleSpinBox::editingFinished, this, [this] {
        const double factor = timeScaleSpin->value();
        act([factor](Bench& bench) { bench.setTimeScale(factor); });
    });
    trace_ = new TracePane(*this, this);
    connect(trace_, &TracePane::failed, this, &PanelWindow::report);
    fillCatalogue();
    connect(addCardButton, &QPushButton::clicked, this, &PanelWindow::addCard);
    connect(removeCardButton, &QPushButton::clicked, this,
            [this] { act([](Bench& bench) { bench.removeLastCard(); }); });
    refreshTimer_ = new QTimer(this);
    connect(refreshTimer_, &QTimer::timeout, this, &PanelWindow::refresh);
    refreshTimer_->start(kRefreshMs);
    openBench(benchName.isEmpty() ? QString::fromStdString(Bench::defaultName()) : benchName);
    common::growToFitTexts(this);
}

PanelWindow::~PanelWindow() = default;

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
    lastError_.clear();
    trace_->restart();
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
        const bool existed = Bench::exists(text);
        Bench bench = Bench::open(text, true, chosenPreset());
        if (existed)
            bench.reset(chosenPreset());  // Create means: this preset, now
    } catch (const std::exception& e) {
        report(QString::fromLocal8Bit(e.what()));
        return;
    }
    openBench(name);
}

void PanelWindow::removeBench() {
    bench_.reset();
    try {
        Bench::remove(benchName_.toStdString());
    } catch (const std::exception& e) {
        report(QString::fromLocal8Bit(e.what()));
    }
    refresh();
}

Preset PanelWindow::chosenPreset() const {
    static const Preset presets[] = {Preset::Lab, Preset::Empty, Preset::NoDriver, Preset::Rack};
    const int index = presetBox->currentIndex();
    return presets[index >= 0 && index < 4 ? index : 0];
}

void PanelWindow::fillCatalogue() {
    for (const portvx::bench::CardModel& model : portvx::bench::catalogue()) {
        catalogueBox->addItem(QStringLiteral("%1  %2")
                                  .arg(model.deviceId, 4, 16, QLatin1Char('0'))
                                  .toUpper()
                                  .arg(QString::fromStdString(model.name)),
                              model.deviceId);
    }
}

void PanelWindow::addCard() {
    const uint32_t deviceId = catalogueBox->currentData().toUInt();
    portvx::bench::CardOptions options;
    if (groupsSpin->value() >= 0)
        options.groups = static_cast<uint32_t>(groupsSpin->value());
    const QString offset = offsetEdit->text().trimmed();
    if (!offset.isEmpty()) {
        bool valid = false;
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
        bench_.reset();
        report(QString::fromLocal8Bit(e.what()));
        showNoBench();
    }
}

void PanelWindow::showNoBench() {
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
    // The user's edit in progress is not overwritten.
    if (!timeScaleSpin->hasFocus()) {
        const QSignalBlocker blocker(timeScaleSpin);
        timeScaleSpin->setValue(snapshot.timeScale);
    }
    benchStateLabel->setText(
        QStringLiteral("%1 card(s), kernel driver %2, %3 emergency reboot request(s), %4 trace "
                       "entries")
            .arg(snapshot.cards.size())
            .arg(snapshot.driverPresent ? QStringLiteral("present") : QStringLiteral("absent"))
            .arg(snapshot.rebootRequests)
            .arg(snapshot.traceEnd));
    rebuildSections(snapshot.cards);
    trace_->setCardCount(static_cast<int>(snapshot.cards.size()));
    trace_->update(*bench_, snapshot.traceEnd);
    for (size_t i = 0; i < snapshot.cards.size(); ++i) {
        const auto& counter = snapshot.counters[i];
        const auto& watchdog = snapshot.watchdogs[i];
        sections_[static_cast<int>(i)]->display(snapshot.cards[i], counter ? &*counter : nullptr,
                                                watchdog ? &*watchdog : nullptr);
    }
}

// Sections are rebuilt only when the cards change shape, so a refresh only updates them.
void PanelWindow::rebuildSections(const std::vector<CardInfo>& cards) {
    bool same = cards.size() == static_cast<size_t>(sections_.size());
    for (size_t i = 0; same && i < cards.size(); ++i)
        same = sections_[static_cast<int>(i)]->fits(cards[i]);
    if (same)
        return;
    // Later: a click inside a section may be what changed the cards.
    for (CardSection* section : sections_) {
        cardsLayout->removeWidget(section);
        section->hide();
        section->deleteLater();
    }
    sections_.clear();
    auto actor = [this](const std::function<void(Bench&)>& action) { act(action); };
    for (const CardInfo& info : cards) {
        auto* section = new CardSection(info, actor, cardsContainer);
        // Before the spacer that keeps the sections at the top.
        cardsLayout->insertWidget(cardsLayout->count() - 1, section);
        sections_.push_back(section);
    }
}

}  // namespace panel
