// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The changes portvx-setup makes (files, sysfs attributes, commands), or prints in a dry run.
#include "actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace portvxsetup {

namespace fs = std::filesystem;

namespace {

// Keeps a message on one line: a newline becomes a backslash and an n, so "1" plus newline shows
// as 1\n. The write itself still gets the raw value.
std::string printable(const std::string& value) {
    std::string out;
    for (const char c : value)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// write() may take only part of the buffer, so the loop goes on from done: of 10 bytes with 4
// taken, the next call offers the last 6. Empty content succeeds without a call.
bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string commandLine(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& argument : command)
        line += (line.empty() ? "" : " ") + argument;
    return line;
}

Actions::Actions(bool dryRun, std::ostream& out, std::ostream& err)
    : dryRun_(dryRun), out_(out), err_(err) {}

// Returns false so that callers can report and return in one statement. Nothing here clears
// failed_, so a later success does not hide an earlier failure.
bool Actions::fail(const std::string& message) {
    err_ << "portvx-setup: " << message << "\n";
    failed_ = true;
    return false;
}

bool Actions::writeFile(const std::string& path, const std::string& content) {
    if (dryRun_) {
        out_ << "would write " << path << ":\n";
        std::istringstream lines(content);
        for (std::string line; std::getline(lines, line);)
            out_ << "    " << line << "\n";
        return true;
    }
    // With an error code this does not throw; a folder that could not be made shows as the failure
    // of open() below.
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    const std::string temporary = path + ".portvx-setup-new";
    // The new content goes to a sibling first because rename() replaces a file in one step only
    // within a file system. O_TRUNC empties a leftover of an interrupted run, and O_NOFOLLOW
    // refuses a symbolic link at this name.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail("cannot write " + path + ": " + std::strerror(errno));
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    // close() may change errno, so the cause of a failed write is kept before it.
    const int savedErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = written ? errno : savedErrno;
        ::unlink(temporary.c_str());
        return fail("cannot write " + path + ": " + std::strerror(cause));
    }
    out_ << "wrote " << path << "\n";
    return true;
}

bool Actions::writeAttribute(const std::string& path, const std::string& value) {
    if (dryRun_) {
        out_ << "would write \"" << printable(value) << "\" to " << path << "\n";
        return true;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail("cannot open " + path + ": " + std::strerror(errno));
    const ssize_t n = ::write(fd, value.data(), value.size());
    const int cause = errno;
    ::close(fd);
    // A short write is a failure, not continued: the kernel would take the rest as a new value. It
    // sets no errno, hence EIO.
    if (n != static_cast<ssize_t>(value.size()))
        return fail("writing \"" + printable(value) + "\" to " + path +
                    " failed: " + std::strerror(n < 0 ? cause : EIO));
    out_ << "wrote \"" << printable(value) << "\" to " << path << "\n";
    return true;
}

bool Actions::run(const std::vector<std::string>& command) {
    const std::string line = commandLine(command);
    if (dryRun_) {
        out_ << "would run " << line << "\n";
        return true;
    }
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Text still buffered here would otherwise appear after the command's own output.
    out_.flush();
    const pid_t child = ::fork();
    if (child < 0)
        return fail("cannot run " + line + ": " + std::strerror(errno));
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        // Reached only when execvp() fails. _exit() leaves the stream buffers and exit handlers
        // copied from the parent alone.
        _exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        out_ << "ran " << line << "\n";
        return true;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return fail(line + ": command not found");
    return fail(line + " failed (" +
                (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                   : std::string("killed")) +
                ")");
}

}  // namespace portvxsetup
