// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The panel's live trace: the entries the filter lets through, pausing, and the CSV export.
#include "TracePane.h"

#include <QFileDialog>
#include <QHeaderView>

#include "ExportFile.h"
#include "ui_PanelWindow.h"

namespace panel {

using portvx::bench::TraceRecord;

namespace {

// The prefix is joined after the upper-casing, which would otherwise turn its x into a capital:
// 255 becomes "0xFF".
QString hexValue(uint32_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// The columns of the table and of the CSV file, in order.
QStringList fields(const TraceRecord& r) {
    // The order is shared with the CSV heading in exportTo() and the sample texts in
    // sizeColumns(); a new column belongs in all three. Times become seconds, 1500000000 ns giving
    // "1.500000000", and a negative card leaves its field empty.
    return {QString::number(r.seq),
            QString::number(static_cast<double>(r.timeNs) / 1e9, 'f', 9),
            QString::number(r.pid),
            QString::fromLatin1(portvx::bench::opName(r.op)),
            r.card >= 0 ? QString::number(r.card) : QString(),
            hexValue(r.offset),
            hexValue(r.value),
            hexValue(r.result)};
}

}  // namespace

TracePane::TracePane(Ui::PanelWindow& ui, QObject* parent) : QObject(parent), ui_(ui) {
    askExportPath = [this] {
        return QFileDialog::getSaveFileName(ui_.traceBox->window(), QStringLiteral("Export trace"),
                                            QStringLiteral("trace.csv"),
                                            QStringLiteral("CSV files (*.csv)"));
    };
    // The filter works while entries are read, so those already kept were chosen by the old one.
    // Each change of it therefore empties the table and reads anew.
    connect(ui_.traceCardBox, &QComboBox::currentIndexChanged, this, &TracePane::restart);
    connect(ui_.traceReadsCheck, &QCheckBox::toggled, this, &TracePane::restart);
    connect(ui_.traceWritesCheck, &QCheckBox::toggled, this, &TracePane::restart);
    // Only the caption changes here; update() looks at the button itself. Its read position stands
    // still during a pause, so resuming goes on from there.
    connect(ui_.tracePauseButton, &QPushButton::toggled, this, [this](bool paused) {
        ui_.tracePauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    });
    connect(ui_.traceExportButton, &QPushButton::clicked, this, &TracePane::exportAsked);
    sizeColumns();
}

// Each column as wide as its widest text (the time has nine decimals), so nothing is cut.
void TracePane::sizeColumns() {
    QTableWidget* table = ui_.traceTable;
    const QFontMetrics metrics(table->font());
    const QFontMetrics headerMetrics(table->horizontalHeader()->font());
    QString longestOp;
    // Goes through the operation values 0 to 255 by name and skips those without one, so a longer
    // name widens the column by itself.
    for (int op = 0; op < 256; ++op) {
        const char* name = portvx::bench::opName(static_cast<portvx::bench::Op>(op));
        if (name && qstrlen(name) > static_cast<uint>(longestOp.size()))
            longestOp = QString::fromLatin1(name);
    }
    const QStringList widest = {QStringLiteral("99999999"),   QStringLiteral("99999.999999999"),
                                QStringLiteral("9999999"),    longestOp,
                                QStringLiteral("99"),         QStringLiteral("0xFFFF"),
                                QStringLiteral("0xFFFFFFFF"), QStringLiteral("0xFFFFFFFF")};
    // Bounded by both counts, so a table with fewer columns than sample texts is not overrun.
    for (int column = 0; column < widest.size() && column < table->columnCount(); ++column) {
        const QTableWidgetItem* header = table->horizontalHeaderItem(column);
        const int text = metrics.horizontalAdvance(widest[column]);
        const int title = header ? headerMetrics.horizontalAdvance(header->text()) : 0;
        table->setColumnWidth(column, std::max(text, title) + 24);
    }
    table->horizontalHeader()->setStretchLastSection(true);
}

portvx::bench::TraceFilter TracePane::filter() const {
    portvx::bench::TraceFilter f;
    const int index = ui_.traceCardBox->currentIndex();
    // Entry 0 of the box names no single card and leaves the filter's card at its default. The
    // cards follow from entry 1, so entry 3 is card 2.
    if (index > 0)
        f.card = index - 1;
    f.reads = ui_.traceReadsCheck->isChecked();
    f.writes = ui_.traceWritesCheck->isChecked();
    return f;
}

// next_ may keep its old value, because the cleared started_ makes update() choose a new position.
// During a pause the table stays empty until the user resumes.
void TracePane::restart() {
    shown_.clear();
    started_ = false;
    lost_ = 0;
    showEntries();
}

void TracePane::setCardCount(int count) {
    if (count == cardCount_)
        return;
    cardCount_ = count;
    // Rebuilding the list moves the current entry, and each move would restart the trace through
    // the signal connected in the constructor.
    const QSignalBlocker blocker(ui_.traceCardBox);
    // Read before the removal, which changes the current entry.
    const int chosen = ui_.traceCardBox->currentIndex();
    while (ui_.traceCardBox->count() > 1)
        ui_.traceCardBox->removeItem(1);
    for (int card = 0; card < count; ++card)
        ui_.traceCardBox->addItem(QStringLiteral("Card %1").arg(card));
    // A card that went away takes its filter with it.
    ui_.traceCardBox->setCurrentIndex(chosen <= count ? chosen : 0);
    // The signal is blocked, so the restart has to be called by hand. Going from 4 cards to 2 with
    // entry 4 chosen falls back to entry 0 and restarts; entry 2 is still there, so its filter and
    // entries stay.
    if (chosen > count)
        restart();
}

void TracePane::update(const portvx::bench::Bench& bench, uint64_t traceEnd) {
    if (ui_.tracePauseButton->isChecked())
        return;
    if (!started_ || next_ > traceEnd) {
        // The start, or a bench reset under us: the last entries, without counting older ones
        // as lost.
        shown_.clear();
        // Starts sixteen times further back than the table shows, since the filter may drop much
        // of what is read. The comparison keeps the unsigned subtraction from wrapping when the
        // trace is still short.
        next_ = traceEnd > kShownEntries * 16 ? traceEnd - kShownEntries * 16 : 0;
        started_ = true;
        const portvx::bench::TraceRead read = bench.readTrace(next_, filter());
        next_ = read.next;
        shown_.insert(shown_.end(), read.records.begin(), read.records.end());
    } else if (next_ < traceEnd) {
        // The usual case: reads on from where the last read ended and adds up what was overwritten
        // in between.
        const portvx::bench::TraceRead read = bench.readTrace(next_, filter());
        next_ = read.next;
        lost_ += read.lost;
        shown_.insert(shown_.end(), read.records.begin(), read.records.end());
    } else {
        // Nothing new, so the table is not filled again.
        return;
    }
    // New entries join at the back, so the oldest ones go first.
    while (shown_.size() > kShownEntries)
        shown_.pop_front();
    showEntries();
}

void TracePane::showEntries() {
    QTableWidget* table = ui_.traceTable;
    // Held back until every cell is set, so the table repaints once rather than cell by cell.
    table->setUpdatesEnabled(false);
    table->setRowCount(static_cast<int>(shown_.size()));
    int row = 0;
    for (const TraceRecord& record : shown_) {
        const QStringList values = fields(record);
        for (int column = 0; column < values.size(); ++column) {
            QTableWidgetItem* item = table->item(row, column);
            // Cells are reused between updates; only rows new to the table lack an item. setItem()
            // hands the item to the table, which deletes it.
            if (!item) {
                item = new QTableWidgetItem;
                table->setItem(row, column, item);
            }
            // Unchanged cells are left alone, which spares the table a change notice for each.
            if (item->text() != values[column])
                item->setText(values[column]);
        }
        ++row;
    }
    table->setUpdatesEnabled(true);
    if (!shown_.empty() && !ui_.tracePauseButton->isChecked())
        table->scrollToBottom();
    ui_.traceLossLabel->setText(
        lost_ ? QStringLiteral("%1 entries overwritten before the panel read them").arg(lost_)
              : QString());
}

// Writes the entries kept for the table, not the bench's whole trace. The text of saveExport() is
// passed on, and exportAsked() reports it as an error unless it is empty.
QString TracePane::exportTo(const QString& path) const {
    QByteArray text = "sequence,time,process,operation,card,offset,value,result\n";
    for (const TraceRecord& record : shown_)
        text += fields(record).join(QLatin1Char(',')).toUtf8() + '\n';
    return saveExport(path, text);
}

void TracePane::exportAsked() {
    const QString error =
        exportWhereAsked(askExportPath, [this](const QString& path) { return exportTo(path); });
    if (!error.isEmpty())
        emit failed(error);
}

}  // namespace panel
