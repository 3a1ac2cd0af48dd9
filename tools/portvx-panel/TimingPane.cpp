// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's timing view pane: the chosen lines and buses of a group, followed live, captured
// on a trigger, exported as VCD or sigrok session.
#include "TimingPane.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>

#include "ExportFile.h"
#include "TimingView.h"
#include "ui_PanelWindow.h"

namespace panel {

namespace {

// The scroll bar's steps over the whole kept history.
constexpr int kScrollSteps = 10000;
// The finest resolution an export rounds to when its changes stay apart at it (as record does).
constexpr uint64_t kExportResolutionNs = 10'000;

}  // namespace

TimingPane::TimingPane(Ui::PanelWindow& ui, QObject* parent) : QObject(parent), ui_(ui) {
    // Held as a function, so exportAsked() goes through this member instead of opening the dialog
    // itself.
    askExportPath = [this] {
        return QFileDialog::getSaveFileName(
            ui_.timingBox->window(), QStringLiteral("Export line history"),
            QStringLiteral("lines.vcd"),
            QStringLiteral("Value Change Dump (*.vcd);;sigrok session (*.sr)"));
    };
    // Comes before the connections, which need the buttons, edits and scroll bar made there.
    addControls();
    // A new card or group just marks the pane as not started; the next update() does the reading,
    // as no bench is at hand here.
    connect(ui_.timingCardSpin, &QSpinBox::valueChanged, this, &TimingPane::restart);
    connect(ui_.timingGroupSpin, &QSpinBox::valueChanged, this, &TimingPane::restart);
    connect(ui_.timingLinesEdit, &QLineEdit::editingFinished, this, &TimingPane::linesEdited);
    connect(busesEdit_, &QLineEdit::editingFinished, this, &TimingPane::busesEdited);
    connect(ui_.timingZoomInButton, &QPushButton::clicked, this, [this] { zoom(0.5); });
    connect(ui_.timingZoomOutButton, &QPushButton::clicked, this, [this] { zoom(2.0); });
    connect(fitButton_, &QPushButton::clicked, ui_.timingView, &TimingView::zoomToFit);
    // arm() and fire() pause and resume by setting this button, so the view and the button's text
    // change together here whoever asked.
    connect(ui_.timingPauseButton, &QPushButton::toggled, this, [this](bool paused) {
        ui_.timingView->setPaused(paused);
        ui_.timingPauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    });
    connect(armButton_, &QPushButton::toggled, this, &TimingPane::armToggled);
    connect(ui_.timingExportButton, &QPushButton::clicked, this, &TimingPane::exportAsked);
    connect(ui_.timingView, &TimingView::cursorsChanged, this, &TimingPane::showReadout);
    connect(ui_.timingView, &TimingView::spanChanged, this, &TimingPane::showScroll);
    connect(scroll_, &QScrollBar::valueChanged, this, &TimingPane::scrolled);
    // Brings the view in line with the texts the edits start with, since editingFinished comes
    // only after the user has edited.
    linesEdited();
    busesEdited();
}

// The controls of buses, trigger and export span: a row of their own under the designed one,
// and the scroll bar under the view.
void TimingPane::addControls() {
    QWidget* box = ui_.timingBox;
    ui_.timingExportButton->setText(QStringLiteral("Export..."));
    ui_.timingExportButton->setToolTip(
        QStringLiteral("Write the chosen span: FILE.sr a sigrok session, any other name a VCD"));
    // The box is the Qt parent of the widgets made here and deletes them; the members are plain
    // pointers for later use.
    fitButton_ = new QPushButton(QStringLiteral("Zoom to fit"), box);
    fitButton_->setObjectName(QStringLiteral("timingFitButton"));
    ui_.timingControls->insertWidget(ui_.timingControls->indexOf(ui_.timingZoomOutButton) + 1,
                                     fitButton_);

    // Made without a parent: insertLayout() below hands it to the box's layout.
    auto* row = new QHBoxLayout;
    const auto label = [box](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, box);
        // The buddy gets the keyboard focus when the letter marked with & in the label is pressed
        // with Alt.
        l->setBuddy(buddy);
        return l;
    };
    busesEdit_ = new QLineEdit(QStringLiteral("A B"), box);
    busesEdit_->setObjectName(QStringLiteral("timingBusesEdit"));
    busesEdit_->setToolTip(QStringLiteral("Rows of hex values: a port (A) or lines (A0-A3)"));
    triggerEdit_ = new QLineEdit(box);
    triggerEdit_->setObjectName(QStringLiteral("timingTriggerEdit"));
    triggerEdit_->setPlaceholderText(QStringLiteral("A3=rise, A=80, A0=1,B7=0"));
    triggerEdit_->setToolTip(QStringLiteral(
        "A line's edge (rise, fall, edge) or level (0, 1), a port's value in hex, or a pattern"));
    preSpin_ = new QDoubleSpinBox(box);
    preSpin_->setObjectName(QStringLiteral("timingPreSpin"));
    preSpin_->setRange(0, 60);
    preSpin_->setDecimals(3);
    preSpin_->setValue(0.1);
    preSpin_->setSuffix(QStringLiteral(" s"));
    preSpin_->setToolTip(QStringLiteral("How much before the trigger the view keeps on its left"));
    armButton_ = new QPushButton(QStringLiteral("Arm"), box);
    armButton_->setObjectName(QStringLiteral("timingArmButton"));
    armButton_->setCheckable(true);
    exportSpanBox_ = new QComboBox(box);
    exportSpanBox_->setObjectName(QStringLiteral("timingExportSpanBox"));
    // The order of the items has to match the values of ExportSpan, because setExportSpan() and
    // exportTo() convert between the index and the enum by a cast.
    exportSpanBox_->addItems({QStringLiteral("Visible span"), QStringLiteral("Between cursors")});
    row->addWidget(label(QStringLiteral("&Buses"), busesEdit_));
    row->addWidget(busesEdit_);
    row->addWidget(label(QStringLiteral("&Trigger"), triggerEdit_));
    row->addWidget(triggerEdit_, 1);
    row->addWidget(label(QStringLiteral("Pr&e"), preSpin_));
    row->addWidget(preSpin_);
    row->addWidget(armButton_);
    row->addWidget(label(QStringLiteral("E&xport"), exportSpanBox_));
    row->addWidget(exportSpanBox_);
    row->addStretch();
    ui_.timingLayout->insertLayout(1, row);

    scroll_ = new QScrollBar(Qt::Horizontal, box);
    scroll_->setObjectName(QStringLiteral("timingScrollBar"));
    scroll_->setRange(0, kScrollSteps);
    ui_.timingLayout->insertWidget(ui_.timingLayout->indexOf(ui_.timingScroll) + 1, scroll_);
}

// Each item adds its lines to one mask, where bit n is line n: "A0-A7 B3 C" gives 0xFF, 0x800 and
// 0xFF0000, together 0xFF08FF. One item that doesn't match makes the whole text invalid.
std::optional<uint32_t> TimingPane::parseLines(const QString& text) {
    static const QRegularExpression part(QStringLiteral("^([ABC])([0-7])?(?:-([ABC])([0-7]))?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    uint32_t mask = 0;
    const QStringList parts =
        text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    for (const QString& item : parts) {
        const QRegularExpressionMatch m = part.match(item);
        if (!m.hasMatch())
            return std::nullopt;
        const int port = m.captured(1).toUpper()[0].unicode() - 'A';
        int first = port * 8, last = port * 8 + 7;  // "B": the whole port
        if (!m.captured(2).isEmpty())
            first = last = port * 8 + m.captured(2).toInt();
        if (!m.captured(3).isEmpty())
            last = (m.captured(3).toUpper()[0].unicode() - 'A') * 8 + m.captured(4).toInt();
        if (last < first)
            return std::nullopt;
        for (int line = first; line <= last; ++line)
            mask |= 1u << line;
    }
    // Reached with an empty text or one of separators alone: a view of no lines is refused.
    if (mask == 0)
        return std::nullopt;
    return mask;
}

// Unlike parseLines(), an empty text is valid here and gives an empty list, which leaves the view
// without bus rows. One bad item rejects the whole text.
std::optional<std::vector<Bus>> TimingPane::parseBuses(const QString& text) {
    std::vector<Bus> buses;
    for (const QString& item :
         text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
        std::optional<Bus> bus = Bus::parse(item);
        if (!bus)
            return std::nullopt;
        buses.push_back(std::move(*bus));
    }
    return buses;
}

void TimingPane::linesEdited() {
    const std::optional<uint32_t> mask = parseLines(ui_.timingLinesEdit->text());
    if (!mask) {
        emit failed(QStringLiteral("\"%1\" names no lines: write them as A0-A7 B3 C")
                        .arg(ui_.timingLinesEdit->text()));
        // The view keeps the lines it had, and the text stays in the edit to be corrected.
        return;
    }
    ui_.timingView->setLines(*mask);
}

void TimingPane::busesEdited() {
    const std::optional<std::vector<Bus>> buses = parseBuses(busesEdit_->text());
    if (!buses) {
        emit failed(QStringLiteral("\"%1\" names no buses: write ports or ranges, as A B0-B3")
                        .arg(busesEdit_->text()));
        return;
    }
    ui_.timingView->setBuses(*buses);
}

void TimingPane::zoom(double factor) {
    const TimingModel& model = ui_.timingView->model();
    // A live view stays at now; one panned back zooms around its middle.
    ui_.timingView->zoomAround(factor, model.following() ? model.width() : model.width() / 2.0);
}

// Reads nothing itself: the next update() sees the flag and takes new starting levels.
void TimingPane::restart() {
    started_ = false;
}

// Run for each refresh: on a new start it takes the group's levels, then reads the changes since
// the last call, adds them to the recording kept for export and to the view, and tests them
// against the trigger.
void TimingPane::update(const portvx::bench::Bench& bench) {
    const int card = ui_.timingCardSpin->value();
    const int group = ui_.timingGroupSpin->value();
    try {
        if (!started_ || card != card_ || group != group_) {
            recording_ = {};
            recording_.card = card_ = card;
            recording_.group = group_ = group;
            recording_.start = bench.lineLevels(card, group);
            levels_ = recording_.start.levels;
            // The reading position comes from the same call as the starting levels, so that the
            // changes read afterwards continue from those levels.
            next_ = recording_.start.historyEnd;
            lost_ = 0;
            started_ = true;
            ui_.timingView->restart(recording_.start);
        }
        const portvx::bench::LineHistoryRead read = bench.readLineHistory(next_, card, group);
        // Moving the position on keeps a change from being added twice. Losses are summed, as each
        // read reports its own.
        next_ = read.next;
        lost_ += read.lost;
        recording_.lost = lost_;
        recording_.changes.insert(recording_.changes.end(), read.changes.begin(),
                                  read.changes.end());
        // The recording is trimmed as the view's history is. With three changes too many,
        // `dropped` points at the fourth, and the third gives the new start's levels and time, so
        // the rest still follows from a known state. That is copied before the erase, which
        // invalidates the iterator.
        if (recording_.changes.size() > TimingView::kKeptChanges) {
            const auto dropped =
                recording_.changes.end() - static_cast<long>(TimingView::kKeptChanges);
            recording_.start.levels = std::prev(dropped)->levels;
            recording_.start.timeNs = std::prev(dropped)->timeNs;
            recording_.changes.erase(recording_.changes.begin(), dropped);
        }
        // The clock is read even when nothing changed, so that a live view moves on over quiet
        // lines.
        recording_.endNs = bench.lineLevels(card, group).timeNs;
        ui_.timingView->append(read.changes, recording_.endNs);
        // Comes after the append: fire() places the span, and the model limits it to the time it
        // knows as now.
        checkTrigger(read.changes);
    } catch (const std::exception& e) {
        // No such card or group (yet): nothing to show.
        started_ = false;
        // The message takes the place of the readout, and returning here keeps showReadout() from
        // overwriting it. With started_ cleared, the next update() tries again from new levels.
        ui_.timingReadoutLabel->setText(QString::fromLocal8Bit(e.what()));
        return;
    }
    showReadout();
}

// True means that the text was understood, not that the trigger is still waiting: it may already
// have fired, which leaves trigger_ empty.
bool TimingPane::arm() {
    try {
        trigger_ = portvx::recording::Trigger::parse(triggerEdit_->text().toStdString());
    } catch (const portvx::recording::TriggerError& error) {
        trigger_.reset();
        emit failed(QStringLiteral("Trigger: %1").arg(QString::fromLocal8Bit(error.what())));
        return false;
    }
    // The mark of an earlier capture goes and the view runs again, because that capture left it
    // paused.
    ui_.timingView->setTrigger(std::nullopt);
    ui_.timingPauseButton->setChecked(false);
    // A level or pattern that holds already fires at once.
    if (trigger_->firesOnStart(levels_))
        fire(ui_.timingView->model().nowNs());
    return true;
}

void TimingPane::armToggled(bool on) {
    if (!on) {
        trigger_.reset();
        armButton_->setText(QStringLiteral("Arm"));
        return;
    }
    if (!arm()) {
        // Unchecking calls this method again with `on` false, which clears the trigger and puts
        // the text back.
        armButton_->setChecked(false);
        return;
    }
    // If the trigger fired within arm(), fire() has already released the button, and "Armed" would
    // be wrong.
    if (trigger_)
        armButton_->setText(QStringLiteral("Armed"));
}

void TimingPane::checkTrigger(const std::vector<portvx::bench::LineChange>& changes) {
    for (const portvx::bench::LineChange& change : changes) {
        const std::array<uint8_t, 3> before = levels_;
        // Kept up to date without a trigger too, so that arm() can test the present levels and the
        // next change has the right levels before it.
        levels_ = change.levels;
        // fire() clears the trigger, so one arming gives one capture: later matches in the same
        // batch change just levels_.
        if (trigger_ && trigger_->firesAt(before, change.levels))
            fire(change.timeNs);
    }
}

// The capture: the view stops with the trigger the pre-trigger span from its left edge.
void TimingPane::fire(uint64_t timeNs) {
    trigger_.reset();
    ui_.timingView->setTrigger(timeNs);
    // Paused before the span is placed: a live model whose span reaches now would go back to
    // following, and the capture would scroll away.
    ui_.timingPauseButton->setChecked(true);
    const auto pre = static_cast<uint64_t>(preSpin_->value() * 1e9);
    // Seconds to nanoseconds: 0.1 s is 100,000,000. A trigger earlier than that on the clock
    // starts the span at 0, since the unsigned difference would wrap.
    ui_.timingView->showFrom(timeNs > pre ? timeNs - pre : 0);
    // With signals blocked armToggled() doesn't run, so the text is set here.
    const QSignalBlocker quiet(armButton_);
    armButton_->setChecked(false);
    armButton_->setText(QStringLiteral("Arm"));
    showReadout();
}

void TimingPane::showScroll() {
    const TimingModel& model = ui_.timingView->model();
    const double history = static_cast<double>(model.nowNs() - model.firstNs());
    const double span = static_cast<double>(model.spanNs());
    // Without this, setting the value would call scrolled(), which would move the view to the
    // nearest of the bar's steps and so disturb a live or finely placed span.
    const QSignalBlocker quiet(scroll_);
    if (history <= span || history <= 0) {
        scroll_->setRange(0, 0);
        return;
    }
    // The room is how far the left edge can travel. With 10 s of history, a span of 2 s and the
    // left edge 4 s in, the room is 8 s, the value 4 / 8 * 10000 = 5000 and the page step 2000.
    const double room = history - span;
    const double left = static_cast<double>(model.leftNs()) - static_cast<double>(model.firstNs());
    scroll_->setRange(0, kScrollSteps);
    scroll_->setPageStep(std::max(1, static_cast<int>(kScrollSteps * span / history)));
    scroll_->setValue(static_cast<int>(std::clamp(left / room, 0.0, 1.0) * kScrollSteps));
}

void TimingPane::scrolled(int value) {
    const TimingModel& model = ui_.timingView->model();
    const double room =
        static_cast<double>(model.nowNs() - model.firstNs()) - static_cast<double>(model.spanNs());
    if (room <= 0)
        return;
    // The inverse of showScroll(): value 5000 with 8 s of room puts the left edge 4 s after the
    // first sample.
    ui_.timingView->showFrom(model.firstNs() + static_cast<uint64_t>(room * value / kScrollSteps));
}

void TimingPane::showReadout() {
    const TimingView* view = ui_.timingView;
    QString text = QStringLiteral("%1 a pixel")
                       .arg(TimingModel::timeText(static_cast<int64_t>(view->nsPerPixel())));
    const QString cursors = view->model().readout();
    if (!cursors.isEmpty())
        text += QStringLiteral("   ") + cursors;
    // A waiting trigger comes first; the note on a past one appears when none is armed and the
    // model still has its mark.
    if (trigger_)
        text += QStringLiteral("   waiting for %1").arg(QString::fromStdString(trigger_->text));
    else if (view->model().trigger())
        text += QStringLiteral("   triggered (times from the trigger)");
    if (lost_)
        text += QStringLiteral("   %1 changes lost before the panel read them").arg(lost_);
    ui_.timingReadoutLabel->setText(text);
}

// What surrounds the view is measured as the box's height less the viewport's, so the box must
// already be laid out. With 120 pixels around, an axis of 20, a font height of 16 and 5 rows: 120
// + 20 + 5 * 18 + 4 = 234.
int TimingPane::boxHeightFor(int rows) const {
    const TimingView* view = ui_.timingView;
    const int around = ui_.timingBox->height() - ui_.timingScroll->viewport()->height();
    return around + view->axisHeight() + rows * (view->fontMetrics().height() + 2) + 4;
}

void TimingPane::setExportSpan(ExportSpan span) {
    exportSpanBox_->setCurrentIndex(static_cast<int>(span));
}

// Returns an error text for the caller to report. The data comes from recording_, while the model
// supplies just the limits of the span.
QString TimingPane::exportTo(const QString& path) const {
    const TimingModel& model = ui_.timingView->model();
    uint64_t from = model.leftNs(), to = model.rightNs();
    if (exportSpanBox_->currentIndex() == static_cast<int>(ExportSpan::BetweenCursors)) {
        if (!model.cursor(0) || !model.cursor(1))
            return QStringLiteral("cannot export between the cursors: set both cursors first");
        // The cursors may stand in either order, so the earlier one becomes the start.
        from = std::min(*model.cursor(0), *model.cursor(1));
        to = std::max(*model.cursor(0), *model.cursor(1));
    }
    portvx::bench::LineRecording part = portvx::recording::span(recording_, from, to);
    // Rounds the times in the cut-out part; recording_ keeps its own for later exports.
    portvx::recording::quantize(part,
                                portvx::recording::distinctResolution(part, kExportResolutionNs));
    std::string data;
    try {
        data = portvx::recording::fileFor(QFile::encodeName(path).toStdString(), part);
    } catch (const portvx::recording::FileError& error) {
        return QStringLiteral("cannot write %1: %2")
            .arg(path, QString::fromLocal8Bit(error.what()));
    }
    return saveExport(path, QByteArray::fromStdString(data));
}

void TimingPane::exportAsked() {
    const QString error =
        exportWhereAsked(askExportPath, [this](const QString& path) { return exportTo(path); });
    // An empty text means there is nothing to report.
    if (!error.isEmpty())
        emit failed(error);
}

}  // namespace panel
