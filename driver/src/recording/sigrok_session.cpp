// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
// A recording as a sigrok session file (.sr), made with libzip in memory: the viewers of that
// family open it without an import dialog, at its own sample rate.
#include <zip.h>

#include <memory>

#include "recording/line_recording.h"
#include "recording/timescale.h"

namespace portvx::recording {

namespace {

constexpr uint64_t kUnitSize = 3;  // bytes a sample: Port A, B, C; A0 the lowest bit
// Samples a logic-1-N member holds: sigrok's own files cut theirs just below 4 MiB.
constexpr uint64_t kChunkSamples = (4u << 20) / kUnitSize;

// The units come from fittingUnitNs(), powers of ten from 1 ns to 1 s, so these divisions leave no
// remainder: 10 ns is 100,000,000 Hz, written "100 MHz".
std::string sampleRateText(uint64_t unitNs) {
    const uint64_t hz = 1'000'000'000 / unitNs;
    if (hz >= 1'000'000'000)
        return std::to_string(hz / 1'000'000'000) + " GHz";
    if (hz >= 1'000'000)
        return std::to_string(hz / 1'000'000) + " MHz";
    if (hz >= 1'000)
        return std::to_string(hz / 1'000) + " kHz";
    return std::to_string(hz) + " Hz";
}

std::string metadata(uint64_t unitNs) {
    std::string text =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=24\n"
        "samplerate=" +
        sampleRateText(unitNs) + "\ntotal analog=0\n";
    // Probes count from 1 in the bit order samples() writes: probe1 is A0, probe9 is B0 and
    // probe24 is C7.
    for (int line = 0; line < 24; ++line) {
        text += "probe" + std::to_string(line + 1) + "=" + static_cast<char>('A' + line / 8) +
                std::to_string(line % 8) + "\n";
    }
    text += "unitsize=" + std::to_string(kUnitSize) + "\n";
    return text;
}

// Sample n is the levels at n units from the start.
std::string samples(const LineRecording& r, uint64_t unitNs, uint64_t count) {
    std::string data(count * kUnitSize, '\0');
    Levels levels = r.start.levels;
    uint64_t from = 0;
    // Writes the levels held so far into the samples before `to`, then goes on from there. The
    // bound on `count` keeps writes inside `data`.
    const auto fill = [&](uint64_t to) {
        for (uint64_t n = from; n < to && n < count; ++n) {
            for (uint64_t b = 0; b < kUnitSize; ++b)
                data[n * kUnitSize + b] = static_cast<char>(levels[b]);
        }
        from = std::max(from, to);
    };
    for (const LineChange& change : r.changes) {
        // Fill up to the change before taking its levels, so that its own sample shows the new
        // ones. At a 10 ns unit, a change at 30 ns leaves samples 0 to 2 as they were and begins
        // at sample 3. The unit divides every change's time from the start, so nothing is rounded.
        fill((change.timeNs - r.start.timeNs) / unitNs);
        levels = change.levels;
    }
    fill(count);
    return data;
}

struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

[[noreturn]] void zipFailed(const std::string& what, zip_error_t* error) {
    // The text belongs to the error, so it is copied before zip_error_fini() frees it.
    const std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    throw FileError("cannot make the session file: " + what + ": " + text);
}

void add(zip_t* archive, const std::string& name, const std::string& data) {
    // The last argument 0 leaves the bytes with the caller: libzip neither copies nor frees them.
    // They must stay alive until zip_close() reads them, which `members` in zipped() ensures.
    zip_source_t* member = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!member || zip_file_add(archive, name.c_str(), member, ZIP_FL_ENC_UTF_8) < 0) {
        // zip_file_add() takes over the source only when it succeeds; after a failure it is still
        // ours to free.
        zip_source_free(member);
        zipFailed(name, zip_get_error(archive));
    }
}

// The archive's bytes: built in a buffer source that outlives the archive's closing.
std::string zipped(const std::vector<std::pair<std::string, std::string>>& members) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, ZipSourceFree> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        zipFailed("buffer", &error);
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!archive)
        zipFailed("archive", &error);
    // The opened archive owns one reference to the buffer and gives it up on closing or
    // discarding. This second one is for the unique_ptr, so the bytes can still be read
    // afterwards. It is taken after the open succeeded, as a failed open leaves the single
    // reference with us.
    zip_source_keep(buffer.get());
    for (const auto& [name, data] : members) {
        try {
            add(archive, name, data);
        } catch (...) {
            // Discarding frees the archive without writing it; the exception then goes on to the
            // caller.
            zip_discard(archive);
            throw;
        }
    }
    if (zip_close(archive) < 0) {
        zip_error_t* closing = zip_get_error(archive);
        zip_discard(archive);
        zipFailed("closing", closing);
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size is known once closing has written the archive, and a source must be opened before
    // it can be read.
    if (zip_source_stat(buffer.get(), &stat) < 0 || zip_source_open(buffer.get()) < 0)
        zipFailed("reading", zip_source_error(buffer.get()));
    std::string bytes(static_cast<size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
    zip_source_close(buffer.get());
    // A short read counts as a failure too, so no cut-off archive is returned.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        zipFailed("reading", zip_source_error(buffer.get()));
    return bytes;
}

}  // namespace

std::string sigrokSession(const LineRecording& r, uint64_t maxSamples) {
    const uint64_t unit = fittingUnitNs(r);
    const uint64_t count = endInUnits(r, unit);
    // Checked before samples() allocates three bytes a sample: the default limit of 200,000,000
    // samples already means 600 MB.
    if (count > maxSamples) {
        throw FileError("a session file of this recording takes " + std::to_string(count) +
                        " samples at " + unitText(unit) + " (at most " +
                        std::to_string(maxSamples) +
                        "): record it with a coarser resolution, or write a VCD");
    }
    const std::string data = samples(r, unit, count);
    std::vector<std::pair<std::string, std::string>> members{{"version", "2"},
                                                             {"metadata", metadata(unit)}};
    // Members are numbered from 1 and cut at whole samples, 1,398,101 to a chunk. 2,000,000
    // samples make logic-1-1 full and logic-1-2 with the other 601,899, where substr() stops at
    // the end of the data. endInUnits() gives at least 1, so there is at least one member.
    for (uint64_t first = 0, n = 1; first < count; first += kChunkSamples, ++n) {
        members.emplace_back("logic-1-" + std::to_string(n),
                             data.substr(first * kUnitSize, kChunkSamples * kUnitSize));
    }
    return zipped(members);
}

}  // namespace portvx::recording
