// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// An export file the user named, or "-": replaced only once complete, else left as it was.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "commands.h"

namespace benchtool {

OutputFile::OutputFile(const std::string& option, const std::string& path)
    : option_(option), path_(path) {
    if (path == "-")
        file_ = stdout;
    else
        open();
}

OutputFile::~OutputFile() {
    if (file_ && file_ != stdout)
        std::fclose(file_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void OutputFile::flush() {
    if (std::fflush(file_) != 0 || std::ferror(file_))
        failWriting(errno);
}

void OutputFile::commit() {
    flush();
    if (file_ == stdout)
        return;
    FILE* file = std::exchange(file_, nullptr);
    if (std::fclose(file) != 0)
        failWriting(errno);
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            failWriting(errno);
        temporary_.clear();
    }
}

void OutputFile::open() {
    // A name that leads to a file through symbolic links replaces that file, not the link.
    char* resolved = ::realpath(path_.c_str(), nullptr);
    target_ = resolved ? resolved : path_;
    std::free(resolved);
    struct stat info {};
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        failOpening(EISDIR);
    const int fd = exists && !S_ISREG(info.st_mode) ? openAsItIs() : openTemporary();
    file_ = fdopen(fd, "w");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        failOpening(error);
    }
}

int OutputFile::openAsItIs() {
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        failOpening(errno);
    return fd;
}

int OutputFile::openTemporary() {
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    for (int attempt = 0;; ++attempt) {
        const std::string name = folder + "." + base + ".partial-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = name;
            return fd;
        }
        if (errno != EEXIST || attempt == 100)
            failOpening(errno);
    }
}

void OutputFile::failOpening(int error) const {
    throw std::runtime_error(option_ + " '" + path_ + "': cannot write: " + std::strerror(error));
}

void OutputFile::failWriting(int error) const {
    throw OutputFailed(option_ + " '" + path_ + "': cannot write: " + std::strerror(error) +
                       (temporary_.empty() ? "" : "; the file is left as it was"));
}

}  // namespace benchtool
