// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The bench tool's exports: the user's file written the one shared way, ended by an interrupt.
#include "output_file.h"

#include <signal.h>

#include <atomic>
#include <iostream>

#include "commands.h"

namespace benchtool {

namespace {

using portvx::files::FileError;

std::atomic<unsigned> interruptCount{0};
std::atomic<int> lastInterrupt{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "counted in a signal handler");

void countInterrupt(int signal) {
    lastInterrupt.store(signal);
    interruptCount.fetch_add(1);
}

// Without SA_RESTART: an interrupt ends a wait in a system call (a write to a FIFO no one
// drains) at once instead of resuming it.
void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = countInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

OutputFile::OutputFile(const std::string& option, const std::string& path)
    : option_(option), path_(path) {
    // Before the open, which may wait for a FIFO's reader: an interrupt from now on ends it.
    catchInterrupts();
    portvx::files::WriteOptions options;
    options.waitForReader = true;
    options.waitingForReader = [this] {
        std::cerr << "portvx-bench: " << oneLine(option_ + " '" + path_ + "'")
                  << ": waiting for a program to read the FIFO (Ctrl-C ends the wait)" << std::endl;
    };
    options.stopRequested = [this] { return interrupted(); };
    try {
        file_ = std::make_unique<portvx::files::UserFile>(path, std::move(options));
    } catch (const FileError& error) {
        rethrow(error);
    }
}

OutputFile::~OutputFile() = default;

void OutputFile::write(std::string_view data) {
    try {
        file_->write(data);
    } catch (const FileError& error) {
        rethrow(error);
    }
}

void OutputFile::flush() {
    try {
        file_->flush();
    } catch (const FileError& error) {
        rethrow(error);
    }
}

void OutputFile::commit() {
    stopIfInterrupted("before it was complete");
    try {
        file_->commit();
    } catch (const FileError& error) {
        rethrow(error);
    }
}

bool OutputFile::interrupted() const {
    return interruptCount.load() > taken_;
}

void OutputFile::takeInterrupts() {
    taken_ = interruptCount.load();
}

void OutputFile::stopIfInterrupted(const char* when) const {
    if (!interrupted())
        return;
    const bool replacing = file_->way() == portvx::files::WriteWay::Replaced ||
                           file_->way() == portvx::files::WriteWay::InPlace;
    throw Interrupted(option_ + " '" + path_ + "': interrupted " + when +
                          (replacing ? "; the file is left as it was" : ""),
                      lastInterrupt.load());
}

void OutputFile::rethrow(const FileError& error) const {
    const std::string named = option_ + " '" + path_ + "': ";
    switch (error.kind()) {
        case FileError::Kind::Stopped:
            throw Interrupted(named + error.what(), lastInterrupt.load());
        case FileError::Kind::Failed:
            throw OutputFailed(named + "cannot write: " + error.what());
        case FileError::Kind::Refused:
            break;
    }
    throw std::runtime_error(named + "cannot write: " + error.what());
}

}  // namespace benchtool
