// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The changes portvx-setup makes: files written, sysfs attributes written, commands run. With
// a dry run each is printed instead of done.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace portvxsetup {

class Actions {
  public:
    Actions(bool dryRun, std::ostream& out, std::ostream& err);

    // Writes a whole file (its folder made when missing), replacing it at once.
    bool writeFile(const std::string& path, const std::string& content);
    // Writes a kernel attribute in one write() to the existing file.
    bool writeAttribute(const std::string& path, const std::string& value);
    // Runs a command found on PATH with this argument list (no shell) and waits for it.
    bool run(const std::vector<std::string>& command);

    bool dryRun() const { return dryRun_; }
    // Whether any action failed.
    bool failed() const { return failed_; }

  private:
    bool fail(const std::string& message);

    bool dryRun_;
    bool failed_ = false;
    std::ostream& out_;
    std::ostream& err_;
};

// The argument list as one line for a message.
std::string commandLine(const std::vector<std::string>& command);

}  // namespace portvxsetup
