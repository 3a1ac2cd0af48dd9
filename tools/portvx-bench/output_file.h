// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A file the user named for an export (a trace as CSV, a recording as a Value Change Dump), and
// the interrupts that end a command writing one.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files/user_file.h"

namespace benchtool {

// An interrupt (SIGINT, SIGTERM) ended the command before its output was complete: nothing of
// it is left; the exit status is 128 + the signal (130, 143).
class Interrupted : public std::runtime_error {
  public:
    Interrupted(const std::string& message, int signal)
        : std::runtime_error(message), signal_(signal) {}
    int signal() const { return signal_; }

  private:
    int signal_;
};

// "-" is standard output; anything else is written as portvx::files::UserFile writes a user's
// file (refused before anything is written when it is not a file or a FIFO named as such; a
// regular file replaced only when complete). A FIFO is waited for until a program reads it.
// From the opening on, SIGINT and SIGTERM are caught (without SA_RESTART, so that a wait they
// interrupt ends at once): one that comes while the output waits for its reader, or before it is
// complete, ends the command with Interrupted. Errors name the option that named the file.
class OutputFile {
  public:
    OutputFile(const std::string& option, const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view data);
    // Everything so far is written (or refused with the reason).
    void flush();
    // The export is complete: it takes the file's name.
    void commit();
    // An interrupt came that the command has not taken yet.
    bool interrupted() const;
    // The interrupts so far ended what the command was doing (a recording, a follow) and are
    // taken: only a later one stops the output.
    void takeInterrupts();
    const std::string& path() const { return path_; }
    bool isStandardOutput() const { return path_ == "-"; }

  private:
    void stopIfInterrupted(const char* when) const;
    [[noreturn]] void rethrow(const portvx::files::FileError& error) const;

    std::string option_;
    std::string path_;
    unsigned taken_ = 0;  // the interrupts the command took
    std::unique_ptr<portvx::files::UserFile> file_;
};

}  // namespace benchtool
