// The trace subcommand: the last entries, filtered, followed, or kept in a CSV file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "commands.h"

namespace benchtool {

using portvx::bench::Bench;
using portvx::bench::TraceRecord;

namespace {

struct TraceOptions {
    int last = 20;
    bool follow = false;
    std::string card;
    bool reads = false;
    bool writes = false;
    std::string csv;
};

// The CSV file the user named ("-": standard output), created as any file a command writes:
// with the user's umask, truncated when it exists.
class CsvFile {
  public:
    explicit CsvFile(const std::string& path) : path_(path) {
        if (path == "-") {
            file_ = stdout;
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            file_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
            if (!file_) {
                const int error = errno;
                if (fd >= 0)
                    ::close(fd);
                fail(error);
            }
        }
        std::fputs("sequence,time,process,operation,card,offset,value,result\n", file_);
    }
    ~CsvFile() {
        if (file_ && file_ != stdout)
            std::fclose(file_);
    }
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    void write(const TraceRecord& r) {
        std::fprintf(file_, "%llu,%.9f,%d,%s,", static_cast<unsigned long long>(r.seq),
                     static_cast<double>(r.timeNs) / 1e9, r.pid, opName(r.op));
        if (r.card >= 0)
            std::fprintf(file_, "%d", r.card);
        std::fprintf(file_, ",0x%X,0x%X,0x%X\n", r.offset, r.value, r.result);
        ++written_;
    }
    // Every row so far is on disk (or refused with the reason).
    void flush() {
        if (std::fflush(file_) != 0 || std::ferror(file_))
            fail(errno);
    }
    uint64_t written() const { return written_; }
    const std::string& path() const { return path_; }

  private:
    [[noreturn]] void fail(int error) const {
        throw std::runtime_error("--csv '" + path_ + "': cannot write: " + std::strerror(error));
    }
    std::string path_;
    FILE* file_ = nullptr;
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
    std::cout.flush();
}

void runTrace(const std::string& benchName, const TraceOptions& o) {
    portvx::bench::TraceFilter filter;
    if (!o.card.empty())
        filter.card = parseIndex("--card", o.card);
    filter.reads = o.reads;
    filter.writes = o.writes;
    const bool filtered = filter.card || filter.reads || filter.writes;
    Bench bench = Bench::open(benchName, true, portvx::bench::Preset::Lab);
    std::unique_ptr<CsvFile> csv;
    if (!o.csv.empty())
        csv = std::make_unique<CsvFile>(o.csv);

    // The last entries asked for: of the whole trace, or of those the filter lets through.
    const uint64_t end = bench.traceEnd();
    const uint64_t last = static_cast<uint64_t>(o.last);
    portvx::bench::TraceRead read =
        bench.readTrace(filtered ? 0 : end - std::min(end, last), filter);
    if (filtered) {
        read.lost = 0;  // entries older than the ring were not asked for
        if (read.records.size() > last)
            read.records.erase(read.records.begin(), read.records.end() - static_cast<long>(last));
    }
    show(read.records, csv.get());
    reportLoss(read.lost);
    while (o.follow) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        read = bench.readTrace(read.next, filter);
        show(read.records, csv.get());
        reportLoss(read.lost);
    }
    if (csv && csv->path() != "-") {
        std::cout << "wrote " << csv->written() << " entr" << (csv->written() == 1 ? "y" : "ies")
                  << " to " << csv->path() << "\n";
    }
}

}  // namespace

void addTraceCommand(CLI::App& app, std::string& benchName) {
    // The parsed texts outlive every callback: CLI11 runs them inside app.parse.
    static TraceOptions o;
    auto* trace = app.add_subcommand("trace", "show the trace of driver calls");
    trace->add_option("--last", o.last, "entries to show (default 20)")
        ->check(CLI::NonNegativeNumber);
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
