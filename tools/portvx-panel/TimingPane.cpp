// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's timing view pane: the chosen lines of a group, followed live, exported as VCD.
#include "TimingPane.h"

#include <QFileDialog>
#include <QRegularExpression>

#include "ExportFile.h"
#include "TimingView.h"
#include "ui_PanelWindow.h"

namespace panel {

namespace {

// "+12.345 ms" from the start of what is shown.
QString timeText(uint64_t ns) {
    if (ns < 10'000)
        return QStringLiteral("%1 ns").arg(ns);
    if (ns < 10'000'000)
        return QStringLiteral("%1 µs").arg(static_cast<double>(ns) / 1e3, 0, 'f', 2);
    return QStringLiteral("%1 ms").arg(static_cast<double>(ns) / 1e6, 0, 'f', 3);
}

}  // namespace

TimingPane::TimingPane(Ui::PanelWindow& ui, QObject* parent) : QObject(parent), ui_(ui) {
    askExportPath = [this] {
        return QFileDialog::getSaveFileName(
            ui_.timingBox->window(), QStringLiteral("Export line history"),
            QStringLiteral("lines.vcd"), QStringLiteral("Value Change Dump (*.vcd)"));
    };
    connect(ui_.timingCardSpin, &QSpinBox::valueChanged, this, &TimingPane::restart);
    connect(ui_.timingGroupSpin, &QSpinBox::valueChanged, this, &TimingPane::restart);
    connect(ui_.timingLinesEdit, &QLineEdit::editingFinished, this, &TimingPane::linesEdited);
    connect(ui_.timingZoomInButton, &QPushButton::clicked, this, [this] { zoom(0.5); });
    connect(ui_.timingZoomOutButton, &QPushButton::clicked, this, [this] { zoom(2.0); });
    connect(ui_.timingPauseButton, &QPushButton::toggled, this, [this](bool paused) {
        ui_.timingView->setPaused(paused);
        ui_.timingPauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    });
    connect(ui_.timingExportButton, &QPushButton::clicked, this, &TimingPane::exportAsked);
    connect(ui_.timingView, &TimingView::cursorsChanged, this, &TimingPane::showReadout);
    linesEdited();
}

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
    if (mask == 0)
        return std::nullopt;
    return mask;
}

void TimingPane::linesEdited() {
    const std::optional<uint32_t> mask = parseLines(ui_.timingLinesEdit->text());
    if (!mask) {
        emit failed(QStringLiteral("\"%1\" names no lines: write them as A0-A7 B3 C")
                        .arg(ui_.timingLinesEdit->text()));
        return;
    }
    ui_.timingView->setLines(*mask);
}

void TimingPane::zoom(double factor) {
    ui_.timingView->setNsPerPixel(ui_.timingView->nsPerPixel() * factor);
    showReadout();
}

void TimingPane::restart() {
    started_ = false;
}

void TimingPane::update(const portvx::bench::Bench& bench) {
    const int card = ui_.timingCardSpin->value();
    const int group = ui_.timingGroupSpin->value();
    try {
        if (!started_ || card != card_ || group != group_) {
            recording_ = {};
            recording_.card = card_ = card;
            recording_.group = group_ = group;
            recording_.start = bench.lineLevels(card, group);
            next_ = recording_.start.historyEnd;
            lost_ = 0;
            started_ = true;
            ui_.timingView->restart(recording_.start);
        }
        const portvx::bench::LineHistoryRead read = bench.readLineHistory(next_, card, group);
        next_ = read.next;
        lost_ += read.lost;
        recording_.lost = lost_;
        recording_.changes.insert(recording_.changes.end(), read.changes.begin(),
                                  read.changes.end());
        if (recording_.changes.size() > TimingView::kKeptChanges) {
            recording_.changes.erase(
                recording_.changes.begin(),
                recording_.changes.end() - static_cast<long>(TimingView::kKeptChanges));
        }
        recording_.endNs = bench.lineLevels(card, group).timeNs;
        ui_.timingView->append(read.changes, recording_.endNs);
    } catch (const std::exception& e) {
        // No such card or group (yet): nothing to show.
        started_ = false;
        ui_.timingReadoutLabel->setText(QString::fromLocal8Bit(e.what()));
        return;
    }
    showReadout();
}

void TimingPane::showReadout() {
    const TimingView* view = ui_.timingView;
    QString text =
        QStringLiteral("%1 a pixel").arg(timeText(static_cast<uint64_t>(view->nsPerPixel())));
    const uint64_t origin = recording_.start.timeNs;
    for (int which = 0; which < 2; ++which) {
        if (const auto at = view->cursor(which)) {
            text += QStringLiteral("   cursor %1 at %2")
                        .arg(which + 1)
                        .arg(timeText(*at > origin ? *at - origin : 0));
        }
    }
    if (view->cursor(0) && view->cursor(1)) {
        const uint64_t a = *view->cursor(0), b = *view->cursor(1);
        text += QStringLiteral("   between: %1").arg(timeText(a > b ? a - b : b - a));
    }
    if (lost_)
        text += QStringLiteral("   %1 changes lost before the panel read them").arg(lost_);
    ui_.timingReadoutLabel->setText(text);
}

QString TimingPane::exportTo(const QString& path) const {
    return saveExport(path, QByteArray::fromStdString(portvx::bench::valueChangeDump(recording_)));
}

void TimingPane::exportAsked() {
    const QString error =
        exportWhereAsked(askExportPath, [this](const QString& path) { return exportTo(path); });
    if (!error.isEmpty())
        emit failed(error);
}

}  // namespace panel
