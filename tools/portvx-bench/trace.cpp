// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The trace subcommand: the last entries, filtered, followed, or kept in a CSV file.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "commands.h"
#include "output_file.h"

namespace benchtool {

using portvx::bench::Bench;
using portvx::bench::TraceRecord;

namespace {

// More than the trace ring holds: --last up to this shows everything there is.
constexpr uint32_t kMaxTraceEntries = 1000000;

struct TraceOptions {
    std::string last = "20";
    bool follow = false;
    std::string card;
    bool reads = false;
    bool writes = false;
    std::optional<std::string> csv;
};

// The trace as comma-separated values, in the file the user named.
class CsvFile {
  public:
    explicit CsvFile(const std::string& path) : out_("--csv", path) {
        out_.write("sequence,time,process,operation,card,offset,value,result\n");
    }
    void write(const TraceRecord& r) {
        char line[160];
        const int card = std::snprintf(line, sizeof line, "%llu,%.9f,%d,%s,",
                                       static_cast<unsigned long long>(r.seq),
                                       static_cast<double>(r.timeNs) / 1e9, r.pid, opName(r.op));
        std::string text(line, static_cast<size_t>(std::max(card, 0)));
        if (r.card >= 0)
            text += std::to_string(r.card);
        std::snprintf(line, sizeof line, ",0x%X,0x%X,0x%X\n", r.offset, r.value, r.result);
        out_.write(text + line);
        ++written_;
    }
    void flush() { out_.flush(); }
    void commit() { out_.commit(); }
    // An interrupt ends a follow; the export then ends complete (a later one stops it).
    bool interrupted() const { return out_.interrupted(); }
    void takeInterrupts() { out_.takeInterrupts(); }
    uint64_t written() const { return written_; }
    const std::string& path() const { return out_.path(); }

  private:
    OutputFile out_;
    uint64_t written_ = 0;
};

void reportLoss(uint64_t lost) {
    if (lost == 0)
        return;
    std::cout << lost << " trace entr" << (lost == 1 ? "y" : "ies")
              << " lost: overwritten before they were read\n";
}

void show(const std::vector<TraceRecord>& records, CsvFile* csv) {
    for (const TraceRecord& record : records) {
        if (csv) {
            csv->write(record);
        } else {
            printTraceRecord(std::cout, record);
        }
    }
    if (csv)
        csv->flush();
    if (!std::cout.flush())
        throw OutputFailed("cannot write the output: " + std::string(std::strerror(errno)));
}

// The card asked for, checked against the bench: a card it does not have is refused.
int checkedCard(const Bench& bench, const std::string& text) {
    const int card = parseIndex("--card", text);
    const size_t count = bench.cards().size();
    if (static_cast<size_t>(card) >= count) {
        throw Refusal("--card " + quote(text) + ": the bench has " + std::to_string(count) +
                      " card" + (count == 1 ? "" : "s"));
    }
    return card;
}

void runTrace(const std::string& benchName, const TraceOptions& o) {
    // Every argument is checked before the bench is used or any file is touched.
    const uint32_t last = parseWhole("--last", o.last, 0, kMaxTraceEntries);
    if (!o.card.empty())
        parseIndex("--card", o.card);
    if (o.csv && o.csv->empty())
        throw Refusal("--csv '' names no file");
    Bench bench = Bench::open(benchName, false);
    portvx::bench::TraceFilter filter;
    if (!o.card.empty())
        filter.card = checkedCard(bench, o.card);
    filter.reads = o.reads;
    filter.writes = o.writes;
    const bool filtered = filter.card || filter.reads || filter.writes;
    std::unique_ptr<CsvFile> csv;
    if (o.csv)
        csv = std::make_unique<CsvFile>(*o.csv);

    // The last entries asked for: of the whole trace, or of those the filter lets through.
    const uint64_t end = bench.traceEnd();
    portvx::bench::TraceRead read =
        bench.readTrace(filtered ? 0 : end - std::min<uint64_t>(end, last), filter);
    if (filtered) {
        read.lost = 0;  // entries older than the ring were not asked for
        if (read.records.size() > last)
            read.records.erase(read.records.begin(), read.records.end() - static_cast<long>(last));
    }
    show(read.records, csv.get());
    reportLoss(read.lost);
    // Following into a file, the terminal shows how many entries went there so far.
    const bool toFile = csv ? csv->path() != "-" : !Progress::terminal(STDOUT_FILENO);
    Progress progress(o.follow && toFile && Progress::terminal(STDERR_FILENO));
    uint64_t followed = read.records.size();
    while (o.follow && !(csv && csv->interrupted())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        read = bench.readTrace(read.next, filter);
        show(read.records, csv.get());
        reportLoss(read.lost);
        followed += read.records.size();
        progress.update([&] { return std::to_string(followed) + " trace entries followed"; });
    }
    if (!csv)
        return;
    if (o.follow)
        csv->takeInterrupts();
    csv->commit();
    if (csv->path() != "-") {
        std::cout << "wrote " << csv->written() << " entr" << (csv->written() == 1 ? "y" : "ies")
                  << " to " << csv->path() << "\n";
    }
}

}  // namespace

void addTraceCommand(CLI::App& app, std::string& benchName) {
    // The parsed texts outlive every callback: CLI11 runs them inside app.parse.
    static TraceOptions o;
    auto* trace = app.add_subcommand("trace", "show the trace of driver calls");
    trace->add_option("--last", o.last, "entries to show (default 20)");
    trace->add_flag("--follow", o.follow, "keep printing new entries");
    trace->add_option("--card", o.card, "only the entries of this card");
    trace->add_flag("--reads", o.reads, "only register reads (with --writes: reads and writes)");
    trace->add_flag("--writes", o.writes, "only register writes (with --reads: both)");
    trace->add_option("--csv", o.csv,
                      "write the entries to FILE as comma-separated values ('-': standard "
                      "output)");
    trace->callback([&] { runTrace(benchName, o); });
}

}  // namespace benchtool
