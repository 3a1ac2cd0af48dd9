// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// A file the user named for an export (a trace as CSV, a recording as a Value Change Dump).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace benchtool {

// "-" is standard output. A regular file (or a new one) is written to a temporary file beside
// it, created as any file a command writes (mode 0666 less the umask), and renamed over the name
// only when complete: a refused or failed export leaves the user's file as it was. Anything else
// there that is not a folder (a FIFO, a device) is written to as it is, since it cannot be
// replaced. Errors name the option that named the file.
class OutputFile {
  public:
    OutputFile(const std::string& option, const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    FILE* file() const { return file_; }
    // Everything so far is written (or refused with the reason).
    void flush();
    // The export is complete: it takes the file's name.
    void commit();
    const std::string& path() const { return path_; }
    bool isStandardOutput() const { return path_ == "-"; }

  private:
    void open();
    int openAsItIs();
    int openTemporary();
    [[noreturn]] void failOpening(int error) const;
    [[noreturn]] void failWriting(int error) const;

    std::string option_;
    std::string path_;
    std::string target_;     // the file the export replaces (symbolic links followed)
    std::string temporary_;  // where the export is written until it is complete
    FILE* file_ = nullptr;
};

}  // namespace benchtool
